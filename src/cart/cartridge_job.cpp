// The cartridge half of the job step: one operation per cartridge mode.
#include "cart/backup_memory.h"
#include "cart/flash_rom.h"
#include "cli/run_job.h"

void run_cartridge_job(RunRequest& request, const CartInfo& info) {
  switch (request.mode) {
    case MODE_FR:
      flash_read(request, info);
      break;
    case MODE_FW:
      flash_write(request, info);
      break;
    case MODE_FA:
      flash_append(request, info);
      break;
    case MODE_FE:
      flash_erase(info);
      break;
    case MODE_SR:
      save_read(request, info);
      break;
    case MODE_SW:
      save_write(request, info);
      break;
    case MODE_PGM:
    case MODE_RTC:
      break;  // the program modes never come here
  }
}
