#include "boot/loader_image.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "run/data_file.h"
#include "run/messages.h"
#include "run/outside_text.h"
#include "run/run_exit.h"
#include "run/transfer_buffer.h"

namespace {

// Reads at most LOADER_HALF_SIZE bytes of one loader file to `offset`.
std::size_t read_loader_file(int which, std::size_t offset) {
  std::FILE* file = open_input_file(loader_file_path(which));
  if (file == nullptr) {
    say("Can't open fwlib.bin file.\n");
    // The doctor says which file of the cable's software each path wants.
    explain("can't open the loader file %s: %s (WRENLO_ROOT names the folder that stands for c:); %s",
            shown_file_name(loader_file_path(which)), system_reason(errno), LOADER_DOCTOR_HINT);
    fail_run(RunFailure::file);
  }
  std::size_t got = std::fread(transfer_buffer + offset, 1, LOADER_HALF_SIZE, file);
  const int error = std::ferror(file) != 0 ? (errno != 0 ? errno : EIO) : 0;
  std::fclose(file);
  if (error != 0) {
    // Uploading half a loader would leave the handheld running garbage.
    say("Can't read fwlib.bin file.\n");
    explain("can't read the loader file %s: %s", shown_file_name(loader_file_path(which)), system_reason(error));
    fail_run(RunFailure::file);
  }
  return got;
}

}  // namespace

const char* const LOADER_DOCTOR_HINT = "run 'wrenlo doctor' to see which loader file goes where";

const char* loader_file_path(int which) {
  static std::string paths[2];
  // Each path is built once and kept in a static, so the returned pointer stays valid and
  // loader_root() is not asked again.
  if (paths[which].empty()) {
    const char sep = path_separator();
    std::string path = loader_root();
    for (const char* part : {"agb", "devkitadv", which == 0 ? "wramloader" : "fwbulib_hs", "fwlib.bin"}) {
      path += sep;
      path += part;
    }
    paths[which] = path;
  }
  return paths[which].c_str();
}

std::int32_t build_loader_image() {
  read_loader_file(0, 0);  // a short first file leaves the rest of its half zero
  // Reads stop at LOADER_HALF_SIZE, so the length returned is at most 0x10000.
  std::size_t second = read_loader_file(1, LOADER_HALF_SIZE);
  return LOADER_HALF_SIZE + static_cast<std::int32_t>(second);
}
