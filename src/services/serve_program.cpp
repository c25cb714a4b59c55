#include "services/serve_program.h"

#include <cstdio>

#include "link/link.h"
#include "platform/platform.h"
#include "run/interrupted_run.h"
#include "run/interruption.h"
#include "run/junit_report.h"
#include "run/messages.h"
#include "run/run_exit.h"
#include "services/file_requests.h"
#include "services/program_files.h"
#include "services/target_text.h"

void (*service_poll_pause)(unsigned milliseconds) = sleep_ms;

namespace {

unsigned poll_pause_ms = SERVICE_POLL_FIRST_PAUSE_MS;

void serve_print() {
  const std::size_t length = receive_text(receive_word());
  // The program's console is standard output, unless that carries the
  // report of --json: then its text goes with the messages.
  std::FILE* console = message_stream();
  // Its bytes exactly (no "\n" made "\r\n"), shown as they arrive.
  write_untranslated(console, text_buffer_contents(), length);
  junit_console_text(text_buffer_contents(), length);
}

// The program's own end: what it wrote is out, its files are closed, and
// the tool ends with the status it gave (as a process status: 0 to 255).
[[noreturn]] void serve_exit() {
  const int status = static_cast<int>(receive_word() & 0xFF);
  close_program_files();
  // For the report: not a fault of the tool, but not a success either.
  if (status != 0) note_run_failure(RunFailure::program_status);
  end_run(status);
}

}  // namespace

void serve_next_request() {
  // (--timeout is checked by the link layer, before this register read.)
  if ((read_register(REG_STATUS) & STATUS_NO_REQUEST) != 0) {
    service_poll_pause(poll_pause_ms);
    poll_pause_ms = poll_pause_ms * 2 < SERVICE_POLL_PAUSE_MS ? poll_pause_ms * 2 : SERVICE_POLL_PAUSE_MS;
    return;
  }
  poll_pause_ms = SERVICE_POLL_FIRST_PAUSE_MS;
  switch (receive_word()) {
    case HOST_PRINT: serve_print(); break;
    case HOST_OPEN: serve_open(); break;
    case HOST_CLOSE: serve_close(); break;
    case HOST_READ: serve_read(); break;
    case HOST_WRITE: serve_write(); break;
    case HOST_SEEK: serve_seek(); break;
    case HOST_EXIT: serve_exit();
    default: break;  // HOST_IDLE and unknown codes are dropped
  }
}

void serve_program() {
  forget_program_files();
  poll_pause_ms = SERVICE_POLL_FIRST_PAUSE_MS;
  flush_messages();  // what the run printed so far, before the target's text
  for (;;) {
    // Between two requests is the safe point: none is left half served.
    if (interruption_requested()) {
      close_program_files();
      stop_interrupted_run("Interrupted: the program is no longer served; the files it opened are closed.\n");
    }
    serve_next_request();
  }
}
