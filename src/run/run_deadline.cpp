#include "run/run_deadline.h"

#include <cstdio>

#include "platform/platform.h"
#include "run/messages.h"
#include "run/run_exit.h"

namespace {

// Formatted when the clock starts: the platform may have to write it from a
// signal handler, where nothing can be formatted.
char timeout_message[96];

}  // namespace

void arm_run_deadline(unsigned seconds) {
  std::snprintf(timeout_message, sizeof timeout_message,
                "\nTimeout: the program was still running after %u s (--timeout).\n", seconds);
  // Nothing may wait in a buffer that a hard end would lose.
  flush_messages();
  arm_deadline(seconds, DEADLINE_GRACE_MS, timeout_message, messages_on_stderr(), TIMEOUT_STATUS);
}

void check_run_deadline() {
  if (!deadline_passed()) return;
  say("%s", timeout_message);
  note_run_failure(RunFailure::timeout);
  end_run(TIMEOUT_STATUS);
}
