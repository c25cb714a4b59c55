// One invocation, one command, one straight sequence of steps.
#include "cli/run_sequence.h"

#include <cstdio>
#include <string>
#include <vector>

#include "boot/boot_target.h"
#include "cart/backup_memory.h"
#include "cart/dump_check.h"
#include "cart/flash_rom.h"
#include "cart/identify_cartridge.h"
#include "cart/rom_info.h"
#include "cli/command_line.h"
#include "cli/help_text.h"
#include "cli/options.h"
#include "link/traced_backend.h"
#include "run/data_file.h"
#include "run/messages.h"
#include "run/run_deadline.h"
#include "run/run_exit.h"
#include "run/run_options.h"
#include "run/run_report.h"
#include "run/run_trace.h"
#include "run/transfer_buffer.h"
#include "services/clock_stamp.h"
#include "services/serve_program.h"

namespace {

// The job of a cartridge mode; the program modes never come here.
void run_cartridge_job(RunRequest& request, const CartInfo& info) {
  switch (request.mode) {
    case MODE_FR: flash_read(request, info); break;
    case MODE_FW: flash_write(request, info); break;
    case MODE_FA: flash_append(request, info); break;
    case MODE_FE: flash_erase(info); break;
    case MODE_SR: save_read(request, info); break;
    case MODE_SW: save_write(request, info); break;
    case MODE_INFO: show_cartridge_header(info); break;
    case MODE_PGM:
    case MODE_RTC: break;
  }
}

// A usage error ends the run here, not through end_run: the report of
// --json is written in both places.
int usage_return() {
  flush_messages();
  write_run_report(-1);
  return -1;
}

}  // namespace

int run_tool(int argc, char** argv) {
  RunRequest request;
  return run_tool_with(argc, argv, request);
}

int run_tool_with(int argc, char** argv, RunRequest& request) {
  // Every run starts from the defaults (a harness may run many in one process).
  run_options = RunOptions{};
  std::vector<std::string> command_line;
  command_line_for_trace(argc, argv, &command_line);
  const char* option_problem = take_options(argc, argv);
  start_run_report(argc, argv);
  if (run_options.help || run_options.version) {
    // Asked for by name: shown whatever else the line holds, after the banner.
    send_messages_to_stderr(false);
    print_banner();
    if (run_options.help) print_help();
    if (run_options.version) print_version();
    flush_messages();
    return 0;
  }
  // Data or the report on standard output: everything else goes to standard error.
  const bool data_on_stdout = data_goes_to_standard_output(argc, argv);
  send_messages_to_stderr(data_on_stdout || run_options.json);
  print_banner();
  if (option_problem == nullptr && data_on_stdout && run_options.json)
    option_problem = "Option --json needs standard output, which - takes for the data.\n";
  if (option_problem != nullptr) {
    say("%s", option_problem);
    print_usage();
    note_run_failure(RunFailure::usage);
    return usage_return();
  }
  if (read_command_line(argc, argv, request) != 0) return usage_return();

  if (run_options.timeout_seconds != 0) arm_run_deadline(run_options.timeout_seconds);
  // The one choice of backend a run makes: with --trace, the traced one in front of the build's.
  if (run_options.trace_file != nullptr) start_link_trace(run_options.trace_file, run_options.trace_full, command_line);
  boot_target();
  // Asked again here: the handshake above may have just made it false.
  const bool resident = loader_resident();
  if (!resident) {
    // The PC's clock into the program image, just before the upload.
    if (request.mode == MODE_RTC) stamp_clock(transfer_buffer);
    upload_image(request.image_length);
  } else if (!is_cartridge_mode(request.mode)) {
    say("The program was not uploaded: the loader of an earlier cartridge command is resident on the handheld.\n"
        "Power-cycle the handheld to clear it, then run wrenlo again.\n");
  }
  const CartInfo info = identify_cartridge(request.mode, resident);

  if (!is_cartridge_mode(request.mode)) serve_program();
  run_cartridge_job(request, info);
  finish_data_file(request);
  describe_data();
  end_run(0);
}
