#include "cart/save_backup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/platform.h"
#include "platform/private_files.h"
#include "run/data_hashes.h"
#include "run/messages.h"
#include "run/run_exit.h"
#include "cart/change_journal.h"

namespace {

constexpr const char* SAVES_FOLDER = "saves";

char folder[4096];
char kept[4096];

bool fits(int written, std::size_t size) { return written >= 0 && static_cast<std::size_t>(written) < size; }

// A copy already kept with the same CRC32 and the same bytes, looked for
// among the names that carry that CRC32.
struct Search {
  const std::uint8_t* bytes;
  std::size_t size;
  bool found;
};

bool same_content(const char* path, const std::uint8_t* bytes, std::size_t size) {
  std::FILE* file = open_file(path, "rb");
  if (file == nullptr) return false;
  static std::uint8_t piece[0x10000];
  std::size_t at = 0;
  bool same = true;
  while (same) {
    const std::size_t got = std::fread(piece, 1, sizeof piece, file);
    if (got == 0) break;
    same = at + got <= size && std::memcmp(piece, bytes + at, got) == 0;
    at += got;
  }
  same = same && at == size && std::ferror(file) == 0;
  std::fclose(file);
  return same;
}

void compare_with(const char* name, void* context) {
  Search& search = *static_cast<Search*>(context);
  if (search.found) return;
  char path[sizeof kept];
  if (!fits(std::snprintf(path, sizeof path, "%s%c%s", folder, path_separator(), name), sizeof path)) return;
  if (!not_private_because(path, false).empty()) return;  // not the user's own copy: never counted as kept
  if (!same_content(path, search.bytes, search.size)) return;
  std::snprintf(kept, sizeof kept, "%s", path);
  search.found = true;
}

[[noreturn]] void cannot_keep(const char* where, int error) {
  say("Can't keep a copy of the save in %s (%s); nothing was written. --no-backup writes without a copy.\n", where,
      system_reason(error));
  fail_run(RunFailure::file);
}

// Writes the copy under its final name, then puts it and its name on the disk.
void write_copy(const std::uint8_t* bytes, std::size_t size) {
  std::FILE* file = create_private_file(kept);
  if (file == nullptr) cannot_keep(kept, errno);
  const bool written = std::fwrite(bytes, 1, size, file) == size && sync_file(file);
  const int error = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    remove_file_quietly(kept);  // a copy that may be incomplete is no copy
    cannot_keep(kept, written ? errno : error);
  }
  if (!sync_directory(folder)) cannot_keep(folder, errno);
}

}  // namespace

void keep_save_backup(const std::uint8_t* bytes, std::size_t size) {
  const char* state = state_directory();
  if (state == nullptr) {
    say("Can't keep a copy of the save: no state directory (HOME or XDG_STATE_HOME is not set); nothing was written. "
        "--no-backup writes without a copy.\n");
    fail_run(RunFailure::file);
  }
  if (!fits(std::snprintf(folder, sizeof folder, "%s%c%s", state, path_separator(), SAVES_FOLDER), sizeof folder)) {
    cannot_keep(state, ENAMETOOLONG);
  }
  if (!make_private_directories(folder)) cannot_keep(folder, errno);
  for (const char* directory : {state, static_cast<const char*>(folder)}) {
    const std::string why = not_private_because(directory, true);
    if (why.empty()) continue;
    say("Can't keep a copy of the save in %s: it is not yours alone (%s); nothing was written. --no-backup writes "
        "without a copy.\n",
        directory, why.c_str());
    fail_run(RunFailure::file);
  }

  char crc[9];
  std::snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(buffer_crc32(bytes, size)));
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "-%s.sav", crc);
  Search search{bytes, size, false};
  find_names(folder, "save-", suffix, compare_with, &search);
  if (search.found) {
    say("The save as it is now was kept before, in %s.\n", kept);
    note_save_copy(kept);
  } else {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (const std::tm* converted = std::localtime(&now)) local = *converted;
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    if (!fits(std::snprintf(kept, sizeof kept, "%s%csave-%s-%s.sav", folder, path_separator(), stamp, crc),
              sizeof kept)) {
      cannot_keep(folder, ENAMETOOLONG);
    }
    write_copy(bytes, size);
    say("The save as it is now is kept in %s.\n", kept);
    note_save_copy(kept);
  }
}
