// One invocation, one command, one straight sequence of steps.
#include "cli/run_sequence.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "boot/boot_target.h"
#include "boot/loader_image.h"
#include "cart/backup_memory.h"
#include "cart/compare_cartridge.h"
#include "cart/dump_check.h"
#include "cart/flash_rom.h"
#include "cart/identify_cartridge.h"
#include "cart/recover_journal.h"
#include "cart/change_journal.h"
#include "cart/read_twice.h"
#include "cart/rom_info.h"
#include "cli/command_line.h"
#include "cli/doctor.h"
#include "cli/options.h"
#include "cli/run_files.h"
#include "cli/parse_number.h"
#include "cli/usage_text.h"
#include "link/cable_backend.h"
#include "link/loader_commands.h"
#include "link/protocol_sizes.h"
#include "link/traced_backend.h"
#include "platform/platform.h"
#include "run/data_file.h"
#include "run/dump_report.h"
#include "run/interrupted_run.h"
#include "run/interruption.h"
#include "run/junit_report.h"
#include "run/messages.h"
#include "run/outside_text.h"
#include "run/run_deadline.h"
#include "run/run_exit.h"
#include "run/run_options.h"
#include "run/run_report.h"
#include "run/run_trace.h"
#include "run/transfer_buffer.h"
#include "services/clock_stamp.h"
#include "services/serve_program.h"

namespace {

// The name a program file is tried under after the name as typed, as on a
// file system that ignores case.
std::string upper_cased(const char* name) {
  std::string upper = name;
  for (char& c : upper) c = ascii_upper(c);
  return upper;
}

// Reads a program image of at most MAX_PROGRAM_IMAGE bytes into the
// transfer buffer. Returns false, with errno telling why, when the file
// cannot be opened or read. A longer file is noted in *file_size (its
// whole size, or -1 when it cannot be told) and left for the caller to
// refuse; otherwise *file_size is the image length.
bool load_program_image(const char* name, RunRequest& request, long long* file_size) {
  std::FILE* file = open_input_file(name);
  if (file == nullptr) return false;
  // One byte more than fits, to tell a file that is too long.
  std::size_t got = std::fread(transfer_buffer, 1, MAX_PROGRAM_IMAGE + 1, file);
  const int read_error = std::ferror(file) != 0 ? (errno != 0 ? errno : EIO) : 0;
  *file_size = static_cast<long long>(got);
  if (read_error == 0 && got > static_cast<std::size_t>(MAX_PROGRAM_IMAGE)) {
    *file_size = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1;
    got = MAX_PROGRAM_IMAGE;
    transfer_buffer[got] = 0;  // the byte read past the image is not part of it
  }
  std::fclose(file);
  if (read_error != 0) {
    errno = read_error;
    return false;
  }
  request.image_length = static_cast<std::int32_t>(got);
  return true;
}

// A program that cannot be uploaded as it is: refused before the cable is
// touched, rather than cut, sent empty, or stamped past its end.
void refuse_program_size(RunMode mode, const char* name, long long size) {
  if (size > MAX_PROGRAM_IMAGE) {
    say("Program file %s is 0x%llX bytes; at most 0x%X can be uploaded.\n", shown_file_name(name), size,
        static_cast<unsigned>(MAX_PROGRAM_IMAGE));
  } else if (size < 0) {
    say("Program file %s is larger than 0x%X bytes, the most that can be uploaded.\n", shown_file_name(name),
        static_cast<unsigned>(MAX_PROGRAM_IMAGE));
  } else if (mode == MODE_RTC && size < static_cast<long long>(CLOCK_STAMP_END)) {
    say("Clock program %s is 0x%llX bytes: too short to hold the clock stamp (0x%X bytes at least).\n",
        shown_file_name(name), size, static_cast<unsigned>(CLOCK_STAMP_END));
  } else if (size == 0) {
    say("Program file %s is empty: there is nothing to upload.\n", shown_file_name(name));
  } else {
    return;
  }
  fail_run(RunFailure::refused);
}

[[noreturn]] void program_file_failure(const char* shown_name, const char* tried, int error, bool maybe_a_slip) {
  say("Can't open %s file.\n", shown_file_name(shown_name));
  explain("can't open %s: %s", shown_file_name(tried), system_reason(error));
  // A first word that names no file may have been meant as a command word.
  const char* nearest = maybe_a_slip && error == ENOENT ? nearest_command_word(tried) : nullptr;
  if (nearest != nullptr) {
    explain("%s is no command word either; the nearest command word is %s", shown_file_name(tried), nearest);
  }
  print_usage();
  fail_run(RunFailure::file);
}

// --root: the directory must be there before the cable is looked for.
void confine_program_files() {
  if (run_options.root == nullptr || confine_host_files(run_options.root)) return;
  const int error = errno;
  say("Can't open %s directory.\n", shown_file_name(run_options.root));
  explain("can't open --root %s: %s", shown_file_name(run_options.root), system_reason(error));
  fail_run(RunFailure::file);
}

// The program modes: the program file into the transfer buffer, then --root.
void load_program(RunRequest& request) {
  const char* loaded = request.program_file_name;
  long long program_size = 0;
  std::string upper;
  if (!load_program_image(loaded, request, &program_size)) {
    const int typed_error = errno;
    if (request.mode == MODE_RTC) program_file_failure(loaded, loaded, typed_error, false);
    // A program file as typed first; then upper-cased, as on a file system
    // that ignores case. The message shows the upper-cased name.
    upper = upper_cased(request.program_file_name);
    loaded = upper.c_str();
    if (upper == request.program_file_name || !load_program_image(loaded, request, &program_size)) {
      program_file_failure(loaded, request.program_file_name, typed_error, true);
    }
  }
  refuse_program_size(request.mode, loaded, program_size);
  confine_program_files();
}

// --fix-header corrects bytes of the header: a file too short to hold one
// is a request that cannot be taken, found before the cable is looked for.
void refuse_short_file_for_header_fix(const RunRequest& request) {
  if (request.data_file.size >= static_cast<std::int32_t>(ROM_HEADER_SIZE)) return;
  say("Option --fix-header needs a write that covers the header (0x%X bytes); %s file holds 0x%X.\n",
      static_cast<unsigned>(ROM_HEADER_SIZE), request.data_file.name, static_cast<unsigned>(request.data_file.size));
  fail_run(RunFailure::usage);
}

// A command line that cannot be taken: its message, the usage text, the
// report of --json.
[[noreturn]] void refuse_command_line(const CommandLine& line) {
  say("%s", line.message.c_str());
  if (!line.explanation.empty() && !messages_on_stderr()) explain("%s", line.explanation.c_str());
  if (line.usage_text) print_usage();
  note_run_failure(line.failure);
  end_run(-1);
}

// Asked for by name: shown whatever else the line holds, after the banner,
// on standard output and with no report.
[[noreturn]] void show_help_or_version(const RunOptions& asked) {
  send_messages_to_stderr(false);
  print_banner();
  if (asked.help) print_help();
  if (asked.version) print_version();
  end_run(0);
}

// What identification found, for the report of --json.
void report_identification(const CartInfo& info) {
  if (!info.identified) return;
  run_report.identified = true;
  run_report.rom_type = info.rom_type;
  run_report.rom_kind = info.rom_type == ROM_TYPE_NONE ? "none" : info.rom_type == ROM_TYPE_MASK ? "mask" : "flash";
  run_report.rom_size = info.rom_size;
  run_report.backup_type = info.backup_type;
  run_report.backup_name = info.backup_name;
  run_report.backup_size = info.backup_size;
  run_report.cart_variant = info.cart_variant;
}

// Status 1 for "different", as cmp and diff give it, so a script can tell it
// from "could not compare" (255).
constexpr int DIFFERENT_STATUS = 1;

// The job of a cartridge mode; the program modes never come here. Returns
// the status the run ends with once the data is described; what the job
// found is in `result`.
int run_cartridge_job(const RunRequest& request, const CartInfo& info, CartResult& result) {
  switch (request.mode) {
    case MODE_FR: flash_read(request, info, result); break;
    case MODE_FW: flash_write(request, info, result); break;
    case MODE_FA: flash_append(request, info, result); break;
    case MODE_FE: flash_erase(info); break;
    case MODE_SR: save_read(request, info, result); break;
    case MODE_SW: save_write(request, info, result); break;
    case MODE_INFO: show_cartridge_header(info, result); break;
    case MODE_FV:
    case MODE_SV:
      if (request.mode == MODE_FV ? flash_compare(request, info, result) : save_compare(request, info, result)) break;
      note_run_failure(RunFailure::verify_failed);
      return DIFFERENT_STATUS;
    case MODE_RECOVER: return recover_entries(info, run_options.recover_undo, result);
    case MODE_PGM:
    case MODE_RTC:
    case MODE_DOCTOR: break;
  }
  return 0;
}

// The banner, then the command line with its options in run_options (and
// its words as typed in `traced`, for --trace); --help, --version and a
// line that cannot be taken end the run here.
CommandLine take_command_line(int argc, char** argv, std::vector<std::string>& traced) {
  // Every run starts from the defaults (a harness may run many in one process).
  run_options = RunOptions{};
  start_interruption_handling();
  forget_open_command();
  command_line_for_trace(argc, argv, &traced);
  CommandLine command_line = parse_command_line(argc, argv);
  start_run_report(command_line.argument_count + 1, argv);
  if (command_line.options.help || command_line.options.version) show_help_or_version(command_line.options);
  // Data or the report on standard output: everything else goes to standard error.
  send_messages_to_stderr(command_line.data_on_stdout || command_line.options.json);
  print_banner();
  run_options = command_line.options;
  run_report.command = command_line.command;
  if (command_line.failure != RunFailure::none) refuse_command_line(command_line);
  options_from_settings(run_options);
  // The trace is created (and so emptied) before anything else is opened.
  const std::string upper = command_line.request.mode == MODE_PGM ? upper_cased(command_line.request.program_file_name)
                                                                  : std::string();
  check_run_files(command_line.request, command_line.data_on_stdout, upper);
  // From here on every end of the run is in the report.
  if (run_options.junit_file != nullptr) junit_start(run_options.junit_file, command_line.request.program_file_name);
  if (run_options.report_file != nullptr || run_options.report_beside_dump)
    dump_report_start(run_options.report_file, version_lines().c_str());
  return command_line;
}

// From the cable to the end of the run, over the request as prepare_run
// left it; the job's results go into `result`, which the report reads.
[[noreturn]] void run_prepared(const RunRequest& request, const std::vector<std::string>& traced_command_line,
                               CartResult& result) {
  if (run_options.timeout_seconds != 0) arm_run_deadline(run_options.timeout_seconds, is_cartridge_mode(request.mode));
  // The one choice of backend a run makes: with --trace, the traced one in front of the build's.
  if (run_options.trace_file != nullptr) {
    start_link_trace(run_options.trace_file, run_options.trace_full, traced_command_line);
  }
  if (run_options.report_file != nullptr || run_options.report_beside_dump) dump_report_backend(cable_backend().name);
  boot_target();
  // Asked again here: the handshake above may have just made it false.
  const bool resident = loader_resident();
  if (!resident) {
    // The PC's clock into the program image, just before the upload.
    if (request.mode == MODE_RTC) stamp_clock(transfer_buffer);
    upload_image(request.image_length);
  } else if (!is_cartridge_mode(request.mode)) {
    // The loader never makes a program's requests: serving it would wait for ever.
    say("The program was not uploaded: the loader of an earlier cartridge command is resident on the handheld.\n"
        "Power-cycle the handheld to clear it, then run wrenlo again.\n");
    fail_run(RunFailure::loader_resident);
  }
  const CartInfo info = identify_cartridge(request.mode, resident);
  report_identification(info);

  if (!is_cartridge_mode(request.mode)) serve_program();
  if (interruption_requested()) stop_interrupted_run("Interrupted before the command started; the cartridge was not changed.\n");
  const int status = run_cartridge_job(request, info, result);
  finish_data_file(request);
  result.named_file = named_output_file();
  describe_data(result);
  if (request.mode == MODE_FR) suggest_reading_twice(result);
  // A stop asked for during the last command found no safe point after it.
  if (interruption_requested() && is_cartridge_mode(request.mode)) {
    say("A stop was asked for during the last command; the run finished anyway.\n");
  }
  end_run(status);
}

}  // namespace

void prepare_run(RunRequest& request) {
  if (!is_cartridge_mode(request.mode)) {
    load_program(request);
    return;
  }
  // A change that an earlier run left unfinished is said before anything else is done.
  if (request.mode != MODE_RECOVER) note_waiting_entries();
  request.image_length = build_loader_image();
  switch (request.mode) {
    case MODE_FR:
    case MODE_SR:
      open_data_file_for_writing(request);
      break;
    case MODE_FW:
    case MODE_SW:
    case MODE_FA:
    case MODE_FV:
    case MODE_SV:
      open_data_file_for_reading(request);
      break;
    default:
      break;  // MODE_FE and MODE_INFO have no data file
  }
  if (request.mode == MODE_FW && run_options.fix_header) refuse_short_file_for_header_fix(request);
  if (request.mode == MODE_FV || request.mode == MODE_SV) refuse_nothing_to_compare(request);
}

void run_tool(int argc, char** argv) {
  RunRequest request;
  run_tool_with(argc, argv, request);
}

void run_tool_with(int argc, char** argv, RunRequest& request) {
  std::vector<std::string> traced_command_line;
  request = take_command_line(argc, argv, traced_command_line).request;
  // What the cartridge steps find, reported however the run ends.
  CartResult result;
  report_cart_result(&result);
  journal_reports_into(&result);
  if (request.mode == MODE_DOCTOR) {
    // Looks at what a run needs; touches no device.
    if (!run_doctor()) fail_run(RunFailure::checks_failed);
    end_run(0);
  }
  if (request.mode == MODE_RECOVER && run_options.recover_list) {
    list_waiting_entries();  // the journal alone: no cable
    end_run(0);
  }
  if (request.mode == MODE_RECOVER && run_options.recover_discard != nullptr) {
    end_run(discard_waiting_entry(run_options.recover_discard) ? 0 : -1);
  }
  if (request.mode == MODE_INFO && request.data_file.name != nullptr) {
    show_file_header(request.data_file.name, result);  // a file's header needs no cable
    end_run(0);
  }
  prepare_run(request);
  run_prepared(request, traced_command_line, result);
}

