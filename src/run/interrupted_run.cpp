#include "run/interrupted_run.h"

#include <cstdarg>
#include <cstdio>

#include "run/interruption.h"
#include "run/messages.h"
#include "run/run_exit.h"

void stop_interrupted_run(const char* format, ...) {
  start_new_line();
  char text[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  say("%s", text);
  // Whatever was noted before, the run ends because it was asked to.
  forget_run_failure();
  note_run_failure(RunFailure::interrupted);
  end_run(128 + interruption_signal());
}
