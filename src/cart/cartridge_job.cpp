#include <cstdio>

#include "cli/run_exit.h"
#include "cli/run_job.h"

// The cartridge operations are not part of this build yet: say so plainly
// instead of reporting success.
void run_cartridge_job(RunRequest&, const CartInfo&) {
  std::printf("This build of wrenlo cannot carry out this command yet.\n");
  end_run(-1);
}
