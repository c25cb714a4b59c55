// The command line, as a user might mistype it: the fuzz input is split at
// zero bytes into up to eight arguments after the program name. The tool
// reads them as it always does; a command line it accepts then meets a
// cable that is not there, which is where a real run would go next.
//
// Whatever the arguments, the run must end with status -1 (usage text, a file it cannot use, a number it refuses, or the
// missing cable), must leave a read command's previous output file as it
// was with no temporary file beside it, and what it accepted must be sane.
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
#include "cli/command_line.h"
#include "fuzz_support.h"
#include "link/cable_backend.h"
#include "link/link.h"
#include "run/run_request.h"

namespace {

constexpr int MAX_ARGUMENTS = 8;
constexpr std::size_t MAX_ARGUMENT = 5000;  // past the tool's 4096-byte copy of the first

std::string directory;
std::vector<std::string> initial_files;
std::string usage_text;

// Static, so its contents are well defined after the jump back from end_run.
RunRequest request;
int argument_count = 0;
char* arguments[MAX_ARGUMENTS + 2];
int read_result = 1;  // 1 until read_command_line returns

void read_then_connect() {
  read_result = read_command_line(argument_count, arguments, request);
  if (read_result == 0) boot_target();
}

void check_request() {
  const std::int32_t loader_length = LOADER_HALF_SIZE + 0x60;  // the second loader file is 0x60 bytes
  switch (request.mode) {
    case MODE_PGM:
    case MODE_RTC:
      if (request.image_length < 0 || request.image_length > MAX_PROGRAM_IMAGE) {
        fuzz_fail("program image length out of range", std::to_string(request.image_length));
      }
      break;
    case MODE_FR:
    case MODE_FW:
    case MODE_SR:
    case MODE_SW:
    case MODE_FA:
    case MODE_FE:
      if (request.image_length != loader_length) fuzz_fail("loader image length", std::to_string(request.image_length));
      if (request.mode != MODE_FE && request.data_file == nullptr) fuzz_fail("accepted without a data file");
      if ((request.mode == MODE_FW || request.mode == MODE_SW || request.mode == MODE_FA) &&
          static_cast<std::size_t>(request.data_file_size) != read_file(request.data_file_name).size()) {
        fuzz_fail("data file size", std::to_string(request.data_file_size));
      }
      if (request.mode != MODE_FE && request.length < -1) fuzz_fail("negative length accepted");
      if (request.mode != MODE_FE && request.mode != MODE_FA && request.start_offset < -1) {
        fuzz_fail("negative start accepted");
      }
      break;
    case MODE_INFO:  // with the cartridge: the loader, no data file
      if (request.image_length != loader_length) fuzz_fail("loader image length", std::to_string(request.image_length));
      if (request.data_file != nullptr) fuzz_fail("info opened a data file");
      break;
    default:
      fuzz_fail("unknown mode", std::to_string(static_cast<int>(request.mode)));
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
  print_usage();
  usage_text = take_stdout();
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

  // Each argument in a buffer of its own exact size, as the tool may write
  // to the first (it upper-cases it in place).
  std::vector<std::vector<char>> storage;
  storage.push_back({'w', 'r', 'e', 'n', 'l', 'o', '\0'});
  for (const std::string& text : texts) {
    storage.emplace_back(text.begin(), text.end());
    storage.back().push_back('\0');
  }
  argument_count = static_cast<int>(storage.size());
  for (int i = 0; i < argument_count; ++i) arguments[i] = storage[static_cast<std::size_t>(i)].data();
  arguments[argument_count] = nullptr;

  request = RunRequest{};
  read_result = 1;
  fake_cable_absent();
  int status = 0;
  const bool ended = fuzz_run(read_then_connect, &status);
  const std::string out = take_stdout();

  // A reading command's data file is the tool's to close at exit; here the
  // run goes on in the same process. (A read command's pending output was
  // closed by the failure cleanup.)
  if (request.data_file != nullptr &&
      (request.mode == MODE_FW || request.mode == MODE_SW || request.mode == MODE_FA)) {
    std::fclose(request.data_file);
  }

  if (ended) {
    // info with a file name shows the file's header and ends there, without the cable.
    const bool file_info = request.mode == MODE_INFO && read_result == 1 && status == 0;
    if (file_info && out.find("ROM header: ") == std::string::npos) fuzz_fail("info ended with 0 but no header", out);
    if (status != -1 && !file_info) {
      fuzz_fail("a run without a cable ended with a status other than -1", std::to_string(status));
    }
    if (read_result == 0) {
      check_request();
      if (!ends_with(out, CABLE_NOT_FOUND_MESSAGE)) fuzz_fail("accepted, but did not end at the cable", out);
    }
  } else if (read_result != -1 || !ends_with(out, usage_text)) {
    fuzz_fail("returned without the usage text", out);
  }
  if (snapshot_directory(".") != initial_files) fuzz_fail("the run changed, left or removed a file", out);
  return 0;
}
