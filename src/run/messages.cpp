#include "run/messages.h"

#include <cstdarg>
#include <cstring>

#include "platform/platform.h"

namespace {
bool on_stderr = false;
volatile bool line_open = false;  // the last text shown did not end its line

char held_marks[4096];
volatile std::size_t marks_held = 0;  // read by a handler that ends the run at once

// Into the stream's buffer, ahead of the text that follows; the caller
// flushes.
void put_held_marks() {
  if (marks_held == 0) return;
  std::fwrite(held_marks, 1, marks_held, message_stream());
  marks_held = 0;
}

}  // namespace

// Looked up at every use, not kept: a harness may replace stdout.
std::FILE* message_stream() { return on_stderr ? stderr : stdout; }

// Called once at the start of every run, which starts at the start of a line.
void send_messages_to_stderr(bool to_stderr) {
  on_stderr = to_stderr;
  line_open = false;
  marks_held = 0;
}

bool messages_on_stderr() { return on_stderr; }

void say(const char* format, ...) {
  // Formatted here first, to know whether the text ended its line; one
  // write to the stream as before.
  char text[1024];
  put_held_marks();
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (length >= 0 && static_cast<std::size_t>(length) < sizeof text) {
    std::fwrite(text, 1, static_cast<std::size_t>(length), message_stream());
    if (length > 0) line_open = text[length - 1] != '\n';
  } else {
    std::vfprintf(message_stream(), format, again);
    const std::size_t format_length = std::strlen(format);
    line_open = format_length == 0 || format[format_length - 1] != '\n';
  }
  va_end(again);
  std::fflush(message_stream());
}

void note_line_open() { line_open = true; }

void hold_mark(char mark) {
  if (marks_held == sizeof held_marks) show_held_marks();
  const std::size_t at = marks_held;
  held_marks[at] = mark;
  marks_held = at + 1;  // after the mark: a handler never shows one not yet written
  line_open = true;
}

void show_held_marks() {
  if (marks_held == 0) return;
  put_held_marks();
  std::fflush(message_stream());
}

void show_held_marks_now() {
  const std::size_t held = marks_held;
  if (held == 0 || held > sizeof held_marks) return;
  char text[sizeof held_marks + 1];
  std::memcpy(text, held_marks, held);
  text[held] = '\0';
  marks_held = 0;
  write_now(on_stderr, text);
}

bool message_line_open() { return line_open; }

void start_new_line() {
  if (line_open) say("\n");
}

void explain(const char* format, ...) {
  // What the tool printed so far comes first, whichever stream it is on.
  put_held_marks();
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
  put_held_marks();
  std::fflush(stdout);
  if (on_stderr) std::fflush(stderr);
}
