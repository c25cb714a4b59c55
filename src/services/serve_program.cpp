#include "services/serve_program.h"

#include <cstdio>

#include "link/link.h"
#include "platform/platform.h"
#include "run/messages.h"
#include "services/file_requests.h"
#include "services/target_text.h"

namespace {

void serve_print() {
  const std::size_t length = receive_text(receive_word());
  std::fwrite(text_buffer_contents(), 1, length, stdout);
  // The target's text shows as it arrives, not when a buffer fills.
  std::fflush(stdout);
}

}  // namespace

void serve_next_request() {
  if ((read_register(REG_STATUS) & STATUS_NO_REQUEST) != 0) {
    sleep_ms(SERVICE_POLL_PAUSE_MS);
    return;
  }
  switch (receive_word()) {
    case HOST_PRINT: serve_print(); break;
    case HOST_OPEN: serve_open(); break;
    case HOST_CLOSE: serve_close(); break;
    case HOST_READ: serve_read(); break;
    case HOST_WRITE: serve_write(); break;
    case HOST_SEEK: serve_seek(); break;
    default: break;  // HOST_IDLE and unknown codes are dropped
  }
}

void serve_program() {
  flush_messages();  // what the run printed so far, before the target's text
  for (;;) serve_next_request();
}
