// Whole runs against a hostile cable, loader and target: the first input
// byte picks one of a few command lines (every command, with and without
// numbers), the rest is every byte the cable delivers — register values,
// identification answers, the blank-tail length, block data, the target
// program's requests.
//
// A cartridge command must end with status 0 or -1, a program run only
// through the link failure. A read command that fails must leave its
// previous output file as it was and no temporary file beside it; one that
// succeeds holds exactly the bytes it announced. No input file, no loader
// file is ever changed. The paths are absolute, inside a scratch directory.
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/run_sequence.h"
#include "fuzz_support.h"
#include "link/cable_backend.h"
#include "link/link.h"
#include "run/data_file.h"
#include "run/run_failure.h"

namespace {

std::string directory;
std::vector<std::string> initial_files;
const std::vector<std::uint8_t> OLD_OUTPUT = {'o', 'l', 'd', ' ', 'd', 'u', 'm', 'p'};

struct CommandLine {
  std::vector<std::string> words;  // "@" is replaced by the scratch directory
  bool read_command;
  bool program;
};

const CommandLine COMMAND_LINES[] = {
    {{"fr", "@/out.bin"}, true, false},
    {{"fr", "@/out.bin", "0x100", "0x1001"}, true, false},
    {{"fw", "@/in.bin"}, false, false},
    {{"fw", "@/in.bin", "0x10", "8k"}, false, false},
    {{"fa", "@/in.bin"}, false, false},
    {{"fe"}, false, false},
    {{"sr", "@/out.bin"}, true, false},
    {{"sr", "@/out.bin", "0x1000", "0x1000"}, true, false},
    // The fuzz build has no state directory for the save's backup.
    {{"sw", "@/in.bin", "--no-backup"}, false, false},
    {{"sw", "@/in.bin", "0", "4k", "--no-backup"}, false, false},
    {{"@/game.gba"}, false, true},
    {{"rtc", "@/clock.gba"}, false, true},
};
constexpr std::size_t COMMAND_LINE_COUNT = sizeof COMMAND_LINES / sizeof COMMAND_LINES[0];

const std::string LINK_FAILURE = std::string("\n") + LINK_FAILURE_MESSAGE;
// Follows the link failure when it cut a loader command short.
const std::string MID_COMMAND =
    "The loader on the handheld may be in the middle of a command: power-cycle the handheld before the next run.\n";

int argument_count = 0;
char* arguments[8];

// The request is static: after a failed run the harness closes the data
// file that the process's exit would have closed.
RunRequest request;

void run() { run_tool_with(argument_count, arguments, request); }

// The length a flash read announced in "0x%X bytes reading.".
long announced_read_length(const std::string& out) {
  const std::size_t at = out.find(" bytes reading.\n");
  if (at == std::string::npos) return -1;
  const std::size_t start = out.rfind("0x", at);
  return start == std::string::npos ? -1 : std::strtol(out.c_str() + start, nullptr, 16);
}

std::vector<std::string> without_output(std::vector<std::string> entries) {
  std::erase_if(entries, [](const std::string& entry) { return entry.rfind("out.bin ", 0) == 0; });
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  directory = make_scratch_directory();
  write_loader_files(directory + "/root");
  setenv("WRENLO_ROOT", (directory + "/root").c_str(), 1);
  write_file(directory + "/out.bin", OLD_OUTPUT);
  std::vector<std::uint8_t> data(0x2345);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13);
  write_file(directory + "/in.bin", data);
  write_file(directory + "/game.gba", std::vector<std::uint8_t>(0x200, 0x44));
  write_file(directory + "/clock.gba", std::vector<std::uint8_t>(0xC0, 0x55));
  initial_files = snapshot_directory(directory);
  capture_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const CommandLine& command = COMMAND_LINES[data[0] % COMMAND_LINE_COUNT];
  std::vector<std::string> words = {"wrenlo"};
  for (std::string word : command.words) {
    if (word[0] == '@') word = directory + word.substr(1);
    words.push_back(word);
  }
  argument_count = static_cast<int>(words.size());
  for (int i = 0; i < argument_count; ++i) arguments[i] = words[static_cast<std::size_t>(i)].data();
  arguments[argument_count] = nullptr;

  fuzz_platform_reset();
  fake_cable_load(data + 1, size - 1);
  request = RunRequest{};
  int status = 0;
  const bool ended = fuzz_run(run, &status);
  const std::string out = take_stdout();
  // A data file the run left open (the process's exit would close it).
  close_unfinished_data_file();

  if (!ended) fuzz_fail("the run did not end through end_run", out);
  if (command.program) {
    // The link failure, the loader found resident (nothing to serve), or the
    // program's own HOST_EXIT with its status.
    const bool link_failure =
        status == -1 && (ends_with(out, LINK_FAILURE) || ends_with(out, LINK_FAILURE + MID_COMMAND));
    const bool loader_resident = status == -1 && run_failure() == RunFailure::loader_resident;
    if (!link_failure && !loader_resident && (status < 0 || status > 255)) {
      fuzz_fail("a program run ended another way than the link failure or its exit", out);
    }
  } else {
    if (status != 0 && status != -1) fuzz_fail("a cartridge run ended with an odd status", std::to_string(status));
    if (out.find("Internal error") != std::string::npos) fuzz_fail("a transfer no header can carry", out);
  }

  if (command.read_command && status == 0) {
    const std::vector<std::uint8_t> written = read_file(directory + "/out.bin");
    const long announced = announced_read_length(out);
    if (command.words[0] == "fr" && static_cast<long>(written.size()) != announced) {
      fuzz_fail("the dump does not hold the announced length", out);
    }
    // Nothing but the output may have changed; it gets its old content
    // back for the next input.
    if (without_output(snapshot_directory(directory)) != without_output(initial_files)) {
      fuzz_fail("a completed read changed another file or left one behind", out);
    }
    write_file(directory + "/out.bin", OLD_OUTPUT);
    initial_files = snapshot_directory(directory);
    return 0;
  }
  if (command.read_command && read_file(directory + "/out.bin") != OLD_OUTPUT) {
    fuzz_fail("a failed read changed the previous output", out);
  }
  if (snapshot_directory(directory) != initial_files) fuzz_fail("a file was changed, left behind or removed", out);
  return 0;
}
