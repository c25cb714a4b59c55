// The command line, as a user might mistype it: the fuzz input is split at
// zero bytes into up to eight arguments after the program name.
//
// parse_command_line is called directly: whatever the arguments, it comes
// back, touches no file, changes none of the argument texts, gives the
// same answer for the same line, and either refuses the line as a usage
// error or gives a request whose fields are sane. A line it takes then has
// its files prepared (prepare_run) and meets a cable that is not there,
// which is where a real run would go next: that must end with status -1 (a
// file it cannot use, a program it refuses, or the missing cable) and leave
// a read command's previous output file as it was, with no temporary file
// beside it.
//
// The target changes into a scratch directory holding a few files, so paths
// given to libFuzzer must be absolute; arguments with a "/" are not tried,
// which keeps every file the tool may create inside that directory.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "boot/boot_target.h"
#include "boot/loader_image.h"
#include "cart/rom_info.h"
#include "cli/command_line.h"
#include "cli/run_sequence.h"
#include "fuzz_support.h"
#include "link/cable_backend.h"
#include "link/link.h"
#include "run/data_file.h"
#include "run/run_options.h"
#include "run/run_request.h"

namespace {

constexpr int MAX_ARGUMENTS = 8;
constexpr std::size_t MAX_ARGUMENT = 5000;

std::string directory;
std::vector<std::string> initial_files;

// Static: the checks after the run read it whichever way the run ended.
RunRequest request;
bool prepared = false;
bool header_shown = false;
bool doctor_left_out = false;

// What the run sequence does with a line it takes, up to the cable.
void prepare_then_connect() {
  if (request.mode == MODE_DOCTOR) {
    // The doctor looks at this machine, not at the line: not run here.
    doctor_left_out = true;
    return;
  }
  if (request.mode == MODE_INFO && request.data_file.name != nullptr) {
    CartResult result;
    show_file_header(request.data_file.name, result);
    header_shown = true;
    return;
  }
  prepare_run(request);
  prepared = true;
  boot_target();
}

// argv as the tool gets it: each text in a buffer of its own exact size.
struct Arguments {
  std::vector<std::vector<char>> storage;
  std::vector<char*> pointers;
  explicit Arguments(const std::vector<std::string>& texts) {
    storage.push_back({'w', 'r', 'e', 'n', 'l', 'o', '\0'});
    for (const std::string& text : texts) {
      storage.emplace_back(text.begin(), text.end());
      storage.back().push_back('\0');
    }
    for (std::vector<char>& text : storage) pointers.push_back(text.data());
    pointers.push_back(nullptr);
  }
  int count() const { return static_cast<int>(storage.size()); }
};

const char* mode_name(RunMode mode) {
  switch (mode) {
    case MODE_PGM: return "pgm";
    case MODE_FR: return "fr";
    case MODE_FW: return "fw";
    case MODE_SR: return "sr";
    case MODE_SW: return "sw";
    case MODE_FE: return "fe";
    case MODE_FA: return "fa";
    case MODE_RTC: return "rtc";
    case MODE_INFO: return "info";
    case MODE_FV: return "fv";
    case MODE_SV: return "sv";
    case MODE_DOCTOR: return "doctor";
  }
  return nullptr;
}

// A line taken: the request holds what the arguments said, and only what
// belongs to its command.
void check_taken(const CommandLine& line, char** argv) {
  const RunRequest& taken = line.request;
  const char* name = mode_name(taken.mode);
  if (name == nullptr) fuzz_fail("unknown mode", std::to_string(static_cast<int>(taken.mode)));
  if (line.command == nullptr || std::strcmp(line.command, name) != 0) fuzz_fail("command name", name);
  if (taken.data_file.stream != nullptr || taken.image_length != 0) fuzz_fail("the parser opened or loaded something");
  if (line.data_on_stdout && line.options.json) fuzz_fail("--json taken with the data on standard output");
  const int count = line.argument_count;
  if (taken.mode == MODE_DOCTOR) {
    if (count != 1) fuzz_fail("doctor taken with arguments");
    return;
  }
  if (!is_cartridge_mode(taken.mode)) {
    if (line.options.erase || !line.options.verify || line.options.dat_file != nullptr) {
      fuzz_fail("a cartridge option taken by a program mode");
    }
    const char* expected = taken.mode == MODE_PGM ? argv[1] : (count >= 2 ? argv[2] : DEFAULT_CLOCK_PROGRAM);
    if (taken.program_file_name != expected) fuzz_fail("program file name");
    if (taken.mode == MODE_PGM && count != 1) fuzz_fail("a program file taken with more arguments");
    return;
  }
  if (line.options.root != nullptr || line.options.read_only || line.options.timeout_seconds != 0) {
    fuzz_fail("a program option taken by a cartridge command");
  }
  if (line.options.erase && taken.mode != MODE_FW) fuzz_fail("--erase taken by another command than fw");
  if (taken.data_file.name != (count >= 2 ? argv[2] : nullptr)) fuzz_fail("data file name");
  if (taken.mode == MODE_INFO && count > 2) fuzz_fail("info taken with more than a file name");
  if (taken.mode == MODE_FE) return;
  if (taken.length < -1) fuzz_fail("negative length taken");
  if (taken.mode != MODE_FA && taken.start_offset < -1) fuzz_fail("negative start taken");
}

// After prepare_run: the image and the data file of the request.
void check_prepared() {
  const std::int32_t loader_length = LOADER_HALF_SIZE + 0x60;  // the second loader file is 0x60 bytes
  if (!is_cartridge_mode(request.mode)) {
    if (request.image_length <= 0 || request.image_length > MAX_PROGRAM_IMAGE) {
      fuzz_fail("program image length out of range", std::to_string(request.image_length));
    }
    return;
  }
  if (request.image_length != loader_length) fuzz_fail("loader image length", std::to_string(request.image_length));
  const bool reads_data = request.mode == MODE_FW || request.mode == MODE_SW || request.mode == MODE_FA ||
                          request.mode == MODE_FV || request.mode == MODE_SV;
  const bool has_data_file = reads_data || request.mode == MODE_FR || request.mode == MODE_SR;
  if (has_data_file != (request.data_file.stream != nullptr)) fuzz_fail("data file opened or not as the command needs");
  if (reads_data && static_cast<std::size_t>(request.data_file.size) != read_file(request.data_file.name).size()) {
    fuzz_fail("data file size", std::to_string(request.data_file.size));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  directory = make_scratch_directory();
  write_loader_files(directory + "/root");
  setenv("WRENLO_ROOT", (directory + "/root").c_str(), 1);
  if (chdir(directory.c_str()) != 0) fuzz_fail("chdir failed", directory);
  write_file("out.bin", {'o', 'l', 'd'});
  write_file("in.bin", std::vector<std::uint8_t>(0x1234, 0xA5));
  write_file("empty.bin", {});
  write_file("GAME.GBA", std::vector<std::uint8_t>(0x300, 0x11));
  write_file("big.gba", std::vector<std::uint8_t>(0x40010, 0x22));
  write_file("rtcset.gba", std::vector<std::uint8_t>(0xC0, 0x33));
  initial_files = snapshot_directory(".");
  capture_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> texts;
  std::size_t at = 0;
  while (at < size && texts.size() < MAX_ARGUMENTS) {
    const void* zero = std::memchr(data + at, 0, size - at);
    const std::size_t end = zero != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - data) : size;
    texts.emplace_back(reinterpret_cast<const char*>(data + at), end - at);
    at = end + 1;
  }
  for (const std::string& text : texts) {
    if (text.find('/') != std::string::npos || text.size() > MAX_ARGUMENT) return -1;  // not kept in the corpus
  }

  Arguments arguments(texts);
  char** argv = arguments.pointers.data();
  const CommandLine line = parse_command_line(arguments.count(), argv);
  const std::string printed = take_stdout();
  if (!printed.empty()) fuzz_fail("the parser printed", printed);
  for (int i = 0; i < arguments.count(); ++i) {
    const std::string now(arguments.storage[static_cast<std::size_t>(i)].data());
    if (now != (i == 0 ? std::string("wrenlo") : texts[static_cast<std::size_t>(i - 1)])) fuzz_fail("an argument text changed", now);
  }
  if (line.argument_count < 0 || line.argument_count >= arguments.count() || argv[line.argument_count + 1] != nullptr) {
    fuzz_fail("the positional arguments are not argv[1] on", std::to_string(line.argument_count));
  }
  if (snapshot_directory(".") != initial_files) fuzz_fail("the parser changed, left or removed a file");
  // The same line again gives the same answer: nothing is kept between reads.
  Arguments again(texts);
  const CommandLine second = parse_command_line(again.count(), again.pointers.data());
  if (second.failure != line.failure || second.message != line.message || second.request.mode != line.request.mode ||
      second.request.start_offset != line.request.start_offset || second.request.length != line.request.length) {
    fuzz_fail("the same line read twice gave two answers", line.message + "|" + second.message);
  }

  if (line.options.help || line.options.version) return 0;  // shown whatever else the line holds
  if (line.failure != RunFailure::none) {
    if (line.failure != RunFailure::usage) fuzz_fail("a command line refused for another cause than usage");
    if (!line.message.empty() && line.message.back() != '\n') fuzz_fail("a refusal that does not end its line", line.message);
    return 0;
  }
  check_taken(line, argv);

  run_options = line.options;
  request = line.request;
  prepared = false;
  header_shown = false;
  doctor_left_out = false;
  fake_cable_absent();
  int status = 0;
  const bool ended = fuzz_run(prepare_then_connect, &status);
  const std::string out = take_stdout();

  // A data file is the tool's to close at exit; here the run goes on in the
  // same process.
  close_unfinished_data_file();

  if (!ended) {
    // info with a file name shows the file's header and comes back, without the cable.
    if (doctor_left_out) {
    } else if (!header_shown || out.find("ROM header: ") == std::string::npos) fuzz_fail("came back without a header", out);
  } else {
    if (status != -1) fuzz_fail("a run without a cable ended with a status other than -1", std::to_string(status));
    if (prepared) {
      check_prepared();
      if (!ends_with(out, CABLE_NOT_FOUND_MESSAGE)) fuzz_fail("prepared, but did not end at the cable", out);
    }
  }
  if (snapshot_directory(".") != initial_files) fuzz_fail("the run changed, left or removed a file", out);
  return 0;
}
