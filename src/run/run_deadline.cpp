#include "run/run_deadline.h"

#include <cstdio>

#include "platform/platform.h"
#include "run/interruption.h"
#include "run/messages.h"
#include "run/run_exit.h"

namespace {

// Formatted when the clock starts: the platform may have to write it from a
// signal handler, where nothing can be formatted.
char timeout_message[128];
bool stops_at_safe_point = false;
unsigned limit_seconds = 0;

// From the deadline's handler, when no safe point came: the line, then
// what a second Ctrl-C does (the pending output removed, the stop line).
void end_command_now() {
  show_held_marks_now();
  if (message_line_open()) write_now(messages_on_stderr(), "\n");
  write_now(messages_on_stderr(), timeout_message);
  end_now_cleanup(false);
}

}  // namespace

void arm_run_deadline(unsigned seconds, bool cartridge_command) {
  stops_at_safe_point = cartridge_command;
  limit_seconds = seconds;
  if (cartridge_command) {
    std::snprintf(timeout_message, sizeof timeout_message,
                  "Timeout: the command was still running after %u s (--timeout), and no safe point came; it "
                  "ends now.\n",
                  seconds);
  } else {
    std::snprintf(timeout_message, sizeof timeout_message,
                  "\nTimeout: the program was still running after %u s (--timeout).\n", seconds);
  }
  // Nothing may wait in a buffer that a hard end would lose.
  flush_messages();
  if (cartridge_command) {
    set_deadline_overdue_action(end_command_now);
    arm_deadline(seconds, COMMAND_DEADLINE_GRACE_MS, "", messages_on_stderr(), TIMEOUT_STATUS);
    return;
  }
  set_deadline_overdue_action(nullptr);
  arm_deadline(seconds, DEADLINE_GRACE_MS, timeout_message, messages_on_stderr(), TIMEOUT_STATUS);
}

bool command_deadline_passed() { return stops_at_safe_point && deadline_passed(); }

void say_command_timeout() {
  start_new_line();
  say("Timeout: the command was still running after %u s (--timeout); it stopped at a safe point.\n",
      limit_seconds);
}

void check_run_deadline() {
  if (stops_at_safe_point || !deadline_passed()) return;
  say("%s", timeout_message);
  note_run_failure(RunFailure::timeout);
  end_run(TIMEOUT_STATUS);
}
