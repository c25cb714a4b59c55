#pragma once

#include "boot/cart_info.h"
#include "cli/run_request.h"

// MODE_RTC: the PC's clock into the program image, before the upload.
void stamp_program_clock();

// The job of the mode: a cartridge operation, or serving the program
// (which never returns).
void run_job(RunRequest& request, const CartInfo& info);

// The two halves, one per subsystem.
void run_cartridge_job(RunRequest& request, const CartInfo& info);
[[noreturn]] void run_program_job();
