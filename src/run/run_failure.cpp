/*
 * Keeps the first recorded cause of a failure and holds the cleanup and the note until
 * finish_run_output uses them, the cleanup first so that the lines after it are the last ones
 * said.
 */
#include "run/run_failure.h"

#include "run/messages.h"
#include "run/stop_line.h"

namespace {
RunFailure recorded = RunFailure::none;
void (*failure_cleanup)() = nullptr;
const char* failure_note = nullptr;
}  // namespace

void set_failure_note(const char* text) { failure_note = text; }

void set_failure_cleanup(void (*cleanup)()) { failure_cleanup = cleanup; }

void finish_run_output(int status) {
  if (status != 0 && failure_cleanup != nullptr) {
    void (*cleanup)() = failure_cleanup;
    // Cleared before the call, so a cleanup that ends the run itself, and so comes back here, is
    // not started a second time.
    failure_cleanup = nullptr;
    cleanup();
  }
  if (status != 0 && stop_line() != nullptr) {
    start_new_line();
    say("%s", stop_line());
  }
  if (status != 0 && failure_note != nullptr) {
    start_new_line();
    say("%s", failure_note);
  }
  // Cleared on success too, so a later run in the same process does not repeat it; failure_cleanup
  // stays set after status 0.
  failure_note = nullptr;
  flush_messages();
}

const char* failure_word(RunFailure cause) {
  switch (cause) {
    case RunFailure::none: return "none";
    case RunFailure::usage: return "usage";
    case RunFailure::no_cable: return "no_cable";
    case RunFailure::link_failed: return "link_failed";
    case RunFailure::file: return "file";
    case RunFailure::verify_failed: return "verify_failed";
    case RunFailure::refused: return "refused";
    case RunFailure::cartridge: return "cartridge";
    case RunFailure::internal: return "internal";
    case RunFailure::timeout: return "timeout";
    case RunFailure::program_status: return "program_status";
    case RunFailure::interrupted: return "interrupted";
    case RunFailure::trace: return "trace";
    case RunFailure::checks_failed: return "checks_failed";
    case RunFailure::reads_differ: return "reads_differ";
    case RunFailure::loader_resident: return "loader_resident";
  }
  // Reached only by a value outside the enum; without a default, compilers can warn of an unlisted
  // cause.
  return "internal";
}

RunFailure run_failure() { return recorded; }

void note_run_failure(RunFailure cause) {
  // The first cause is the one that ended the run.
  if (recorded == RunFailure::none) recorded = cause;
}

void forget_run_failure() { recorded = RunFailure::none; }
