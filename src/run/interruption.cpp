#include "run/interruption.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>

#include "platform/platform.h"
#include "run/messages.h"
#include "run/run_exit.h"

const char* const LOADER_MID_COMMAND_MESSAGE =
    "The loader on the handheld may be in the middle of a command: power-cycle the handheld before the next run.\n";

namespace {

volatile std::sig_atomic_t requested_signal = 0;
volatile std::sig_atomic_t command_open = 0;
void (*volatile signal_cleanup)() = nullptr;

// The same line for the signal handler, which can format nothing.
const char* const MID_COMMAND_ON_NEW_LINE =
    "\nThe loader on the handheld may be in the middle of a command: power-cycle the handheld before the next run.\n";

bool on_signal(int signal_number) {
  if (requested_signal == 0) {
    requested_signal = signal_number;
    return true;
  }
#ifdef SIGPIPE
  // Every later write to a reader that has gone raises it again: that is
  // the tool's own doing, not a second request.
  if (signal_number == SIGPIPE) return true;
#endif
  // A second request: the run ends now, wherever it is.
  if (signal_cleanup != nullptr) signal_cleanup();
  if (command_open != 0) {
    write_now(messages_on_stderr(), message_line_open() ? MID_COMMAND_ON_NEW_LINE : LOADER_MID_COMMAND_MESSAGE);
  }
  return false;
}

}  // namespace

void start_interruption_handling() {
  requested_signal = 0;
  command_open = 0;
  signal_cleanup = nullptr;
  on_interrupt(on_signal);
}

void record_interruption(int signal_number) {
  if (requested_signal == 0) requested_signal = signal_number;
}

bool interruption_requested() { return requested_signal != 0; }

int interruption_signal() { return requested_signal; }

void end_interrupted_run() {
  // Whatever was noted before, the run ends because it was asked to.
  forget_run_failure();
  note_run_failure(RunFailure::interrupted);
  end_run(128 + interruption_signal());
}

void stop_interrupted_run(const char* format, ...) {
  start_new_line();
  char text[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  say("%s", text);
  end_interrupted_run();
}

void set_link_command_open(bool open) { command_open = open ? 1 : 0; }

bool link_command_open() { return command_open != 0; }

void set_signal_cleanup(void (*cleanup)()) { signal_cleanup = cleanup; }
