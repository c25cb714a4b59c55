#include <cstdio>

#include "cli/run_exit.h"
#include "cli/run_job.h"

// The host service loop and the clock stamp are not part of this build yet:
// say so plainly instead of serving nothing.
void stamp_program_clock() {}

void run_program_job() {
  std::printf("This build of wrenlo cannot serve programs yet.\n");
  end_run(-1);
}
