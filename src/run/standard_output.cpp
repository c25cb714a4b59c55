#include "run/standard_output.h"

#include <cerrno>
#include <cstdio>

#include "platform/platform.h"
#include "run/interruption.h"
#include "run/messages.h"
#include "run/run_failure.h"

namespace {
bool failure_said = false;  // this run's line about standard output is out already

void say_write_error(int error) {
  if (error != 0) {
    std::fprintf(stderr, "wrenlo: write error on standard output: %s\n", system_reason(error));
  } else {
    std::fputs("wrenlo: write error on standard output\n", stderr);
  }
  std::fflush(stderr);
}
}  // namespace

void say_standard_output_failure(int error) {
  // After the progress marks, on a line of its own.
  if (messages_on_stderr()) start_new_line();
  std::fflush(message_stream());
  say_write_error(error != 0 ? error : standard_output_write_error());
  failure_said = true;
}

int close_standard_output(int status) {
  const bool said = failure_said;
  failure_said = false;
  const bool failed_before = std::ferror(stdout) != 0;
  // What failed earlier was not kept; the descriptor may still say why.
  const int probed = failed_before ? standard_output_write_error() : 0;
  errno = 0;
  const bool closed = std::fclose(stdout) == 0;
  const int error = closed ? probed : errno;
  if (closed && !failed_before) return status;
  if (error == EPIPE || interruption_requested()) return status;
  if (!said) say_write_error(error);
  if (status != 0) return status;
  note_run_failure(RunFailure::file);
  return -1;
}
