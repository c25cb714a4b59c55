#include "run/progress.h"

#include <cstdio>

#include "platform/platform.h"
#include "run/messages.h"

void print_progress(char mark) {
  std::FILE* stream = message_stream();
  static const bool terminal = stdout_is_terminal();
  std::fputc(mark, stream);
  // Standard error is unbuffered; standard output on a terminal is flushed
  // per mark so it shows as the chunk completes.
  if (terminal && stream == stdout) std::fflush(stream);
}
