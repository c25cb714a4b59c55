#include "run/interruption.h"

#include <csignal>

#include "platform/platform.h"
#include "run/messages.h"
#include "run/run_deadline.h"
#include "run/stop_line.h"

namespace {

volatile std::sig_atomic_t requested_signal = 0;
void (*volatile signal_cleanup)() = nullptr;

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
  show_held_marks_now();
  end_now_cleanup(message_line_open());
  return false;
}

}  // namespace

void end_now_cleanup(bool line_open) {
  if (signal_cleanup != nullptr) signal_cleanup();
  if (const char* line = stop_line()) {
    if (line_open) write_now(messages_on_stderr(), "\n");
    line_open = false;
    write_now(messages_on_stderr(), line);
  }
  if (const char* line = waiting_line()) {
    if (line_open) write_now(messages_on_stderr(), "\n");
    write_now(messages_on_stderr(), line);
#ifdef SIGPIPE
    // Standard output gone: the account must reach the user somewhere.
    if (!messages_on_stderr() && requested_signal == SIGPIPE) write_now(true, line);
#endif
  }
}

void start_interruption_handling() {
  requested_signal = 0;
  signal_cleanup = nullptr;
  on_interrupt(on_signal);
}

void record_interruption(int signal_number) {
  if (requested_signal == 0) requested_signal = signal_number;
}

// A cartridge command's deadline asks for a stop as Ctrl-C does.
bool interruption_requested() { return requested_signal != 0 || command_deadline_passed(); }

int interruption_signal() { return requested_signal; }

void set_signal_cleanup(void (*cleanup)()) { signal_cleanup = cleanup; }
