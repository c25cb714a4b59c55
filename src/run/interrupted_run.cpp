#include "run/interrupted_run.h"

#include <cstdarg>
#include <cstdio>

#include "run/interruption.h"
#include "run/messages.h"
#include "run/run_deadline.h"
#include "run/run_exit.h"

void stop_interrupted_run(const char* format, ...) {
  start_new_line();
  char text[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  // A signal that came first is the reason; else the deadline is.
  const bool timed_out = interruption_signal() == 0 && command_deadline_passed();
  if (timed_out) say_command_timeout();
  say("%s", text);
  // Whatever was noted before, the run ends because it was asked to.
  forget_run_failure();
  note_run_failure(timed_out ? RunFailure::timeout : RunFailure::interrupted);
  end_run(timed_out ? TIMEOUT_STATUS : 128 + interruption_signal());
}
