// One invocation, one command, one straight sequence of steps.
#include "cli/run_sequence.h"

#include <cstdio>

#include "boot/boot_target.h"
#include "boot/identify_cartridge.h"
#include "cli/command_line.h"
#include "cli/data_file.h"
#include "cli/run_exit.h"
#include "cli/run_job.h"

int run_tool(int argc, char** argv) {
  RunRequest request;
  return run_tool_with(argc, argv, request);
}

int run_tool_with(int argc, char** argv, RunRequest& request) {
  print_banner();
  if (read_command_line(argc, argv, request) != 0) {
    std::fflush(stdout);
    return -1;
  }

  boot_target();
  if (request.mode == MODE_RTC) stamp_program_clock();
  // Asked again here: the handshake above may have just made it false.
  const bool resident = loader_resident();
  if (!resident) upload_image(request.image_length);
  const CartInfo info = identify_cartridge(request.mode, resident);

  run_job(request, info);
  finish_data_file(request);
  end_run(0);
}
