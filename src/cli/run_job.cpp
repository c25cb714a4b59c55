#include "cli/run_job.h"

#include <cstdio>

#include "cli/run_exit.h"

// The cartridge operations and the host service loop are not part of this
// build yet: say so plainly instead of reporting success.
void stamp_program_clock() {}

void run_job(RunRequest&, const CartInfo&) {
  std::printf("This build of wrenlo cannot carry out this command yet.\n");
  end_run(-1);
}
