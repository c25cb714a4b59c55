#include "run/progress.h"

#include <cstdio>

#include "platform/platform.h"

void print_progress(char mark) {
  static const bool terminal = stdout_is_terminal();
  std::putchar(mark);
  if (terminal) std::fflush(stdout);
}
