#include "run/messages.h"

#include <cstdarg>

namespace {
bool on_stderr = false;
}  // namespace

// Looked up at every use, not kept: a harness may replace stdout.
std::FILE* message_stream() { return on_stderr ? stderr : stdout; }

void send_messages_to_stderr(bool to_stderr) { on_stderr = to_stderr; }

bool messages_on_stderr() { return on_stderr; }

void say(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(message_stream(), format, arguments);
  va_end(arguments);
}

void explain(const char* format, ...) {
  // What the tool printed so far comes first, whichever stream it is on.
  std::fflush(message_stream());
  std::fputs("wrenlo: ", stderr);
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void flush_messages() {
  std::fflush(stdout);
  if (on_stderr) std::fflush(stderr);
}
