/*
 * Formats violations and notices as single lines on standard error, prefixed with the connection
 * and frame last set here. Both kinds share one printing path, but only a violation also raises
 * the two flags that callers query afterwards.
 */
#include "sim/sim_report.h"

#include <cstdarg>
#include <cstdio>

namespace sim {

namespace {

// Zero means no connection yet: print_line then leaves out the connection and frame.
std::uint64_t current_connection = 0;
std::uint64_t current_frame = 0;
bool connection_violated = false;
bool any_violation = false;

void print_line(const char* kind, const char* format, va_list arguments) {
  // Longer messages are cut to 1023 characters plus the terminator.
  char text[1024];
  std::vsnprintf(text, sizeof text, format, arguments);
  if (current_connection == 0) {
    std::fprintf(stderr, "wrenlo-sim: %s: %s\n", kind, text);
  } else {
    std::fprintf(stderr, "wrenlo-sim: connection %llu, frame %llu: %s: %s\n",
                 static_cast<unsigned long long>(current_connection), static_cast<unsigned long long>(current_frame),
                 kind, text);
  }
  std::fflush(stderr);
}

}  // namespace

void report_connection_begin(std::uint64_t connection) {
  current_connection = connection;
  current_frame = 0;
  // any_violation stays set, so an earlier connection's violation still counts for the whole run.
  connection_violated = false;
}

void report_set_frame(std::uint64_t frame) { current_frame = frame; }
std::uint64_t report_connection() { return current_connection; }
std::uint64_t report_frame() { return current_frame; }

void report_violation(const char* format, ...) {
  connection_violated = true;
  any_violation = true;
  va_list arguments;
  va_start(arguments, format);
  print_line("violation", format, arguments);
  va_end(arguments);
}

void report_notice(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  print_line("notice", format, arguments);
  va_end(arguments);
}

bool report_connection_violated() { return connection_violated; }
bool report_any_violation() { return any_violation; }

}  // namespace sim
