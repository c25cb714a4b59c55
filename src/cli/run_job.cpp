/*
 * Sends cartridge modes to one job, all others to the program job.
 */
#include "cli/run_job.h"

void run_job(RunRequest& request, const CartInfo& info) {
  if (is_cartridge_mode(request.mode)) {
    run_cartridge_job(request, info);
  } else {
    run_program_job();
  }
}
