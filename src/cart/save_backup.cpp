/*
 * Keeps a copy of a save, with a record of where it belongs, before the save is overwritten, and
 * later recognises, checks and lists such copies. Keeping first looks for an identical copy with a
 * matching record and reuses it; only otherwise is a new pair of files written. Failures while
 * keeping end the run, so a caller that gets control back has a copy on disk. A copy given back as
 * input must match its record or the run is refused, while listing reports the same problems per
 * entry and goes on.
 */
#include "cart/save_backup.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "cart/change_journal.h"
#include "cart/journal_entry.h"
#include "cart/save_copy_record.h"
#include "platform/journal_files.h"
#include "platform/platform.h"
#include "platform/private_files.h"
#include "platform/shell_words.h"
#include "run/messages.h"
#include "run/run_exit.h"

namespace {

constexpr const char* SAVES_FOLDER = "saves";
constexpr const char* COPY_PREFIX = "save-";
constexpr const char* COPY_SUFFIX = ".sav";
// Copies of one second and one CRC32 (other places, other cartridges)
// take -2, -3, ... before .sav.
constexpr int NAME_TRIES = 100;

// Shared by the keeping functions: keep_save_copy sets the folder before the search or the write,
// and whichever of those succeeds leaves the path of the copy in `kept` for say_kept.
char folder[4096];
char kept[4096];

// snprintf returns the length it wanted without the terminator, so a result equal to the size was
// cut: 4096 does not fit a 4096-byte buffer, 4095 does.
bool fits(int written, std::size_t size) { return written >= 0 && static_cast<std::size_t>(written) < size; }

std::string saves_folder_of(const char* state) { return std::string(state) + path_separator() + SAVES_FOLDER; }

// The length test comes first so that prefix and suffix cannot overlap and the suffix pointer
// stays inside the name. "save-.sav" has 9 characters, 5 + 4, and is rejected for having nothing
// between.
bool is_copy_name(const char* name) {
  const std::size_t length = std::strlen(name);
  const std::size_t prefix = std::strlen(COPY_PREFIX);
  const std::size_t suffix = std::strlen(COPY_SUFFIX);
  return length > prefix + suffix && std::strncmp(name, COPY_PREFIX, prefix) == 0 &&
         std::strcmp(name + length - suffix, COPY_SUFFIX) == 0;
}

bool same_content(const char* path, const std::uint8_t* bytes, std::size_t size) {
  std::FILE* file = open_file(path, "rb");
  if (file == nullptr) return false;
  static std::uint8_t piece[0x10000];
  std::size_t at = 0;
  bool same = true;
  while (same) {
    const std::size_t got = std::fread(piece, 1, sizeof piece, file);
    if (got == 0) break;
    // The bound is tested before memcmp, so a file longer than the save counts as different
    // without reading past `bytes`.
    same = at + got <= size && std::memcmp(piece, bytes + at, got) == 0;
    at += got;
  }
  // A shorter file matches in every piece but leaves `at` below `size`; a read error also ends the
  // loop with got = 0 and must not pass for the end of the file.
  same = same && at == size && std::ferror(file) == 0;
  std::fclose(file);
  return same;
}

// A copy kept already: the user's own, with a whole record of the same
// bytes at the same place of the same cartridge, and those very bytes.
// One without a record (or with another) is never counted: its place is
// not known to be this one.
struct Search {
  const std::uint8_t* bytes;
  std::size_t size;
  const SaveCopyRecord* record;
  bool found;
};

// Called for each name found. Any doubt skips the file, which costs at most one more copy; the
// full content comparison comes last, after the cheaper checks. `kept` is set only on a complete
// match.
void compare_with(const char* name, void* context) {
  Search& search = *static_cast<Search*>(context);
  if (search.found) return;
  char path[sizeof kept];
  if (!fits(std::snprintf(path, sizeof path, "%s%c%s", folder, path_separator(), name), sizeof path)) return;
  if (!not_private_because(path, false).empty()) return;  // not the user's own copy: never counted as kept
  SaveCopyRecord record;
  bool missing = false;
  if (!read_save_record(path, &record, &missing, nullptr) || !same_save_copy(record, *search.record)) return;
  if (!same_content(path, search.bytes, search.size)) return;
  std::snprintf(kept, sizeof kept, "%s", path);
  search.found = true;
}

[[noreturn]] void cannot_keep(const char* where, int error) {
  say("Can't keep a copy of the save in %s (%s); nothing was written. --no-backup writes without a copy.\n", where,
      system_reason(error));
  fail_run(RunFailure::file);
}

// `bytes` into a new file at `path`, synced; false with errno, and nothing left.
bool write_synced(const JournalFileCalls& io, const char* path, const void* bytes, std::size_t size) {
  io.remove_file(path);  // a temporary name a stopped run left behind
  std::FILE* file = io.create_file(path);
  if (file == nullptr) return false;
  bool written = std::fwrite(bytes, 1, size, file) == size && io.sync_file(file);
  int error = errno;
  // Closing can fail too, and then the file is not counted as written. An earlier error is kept in
  // preference to the one from closing.
  if (std::fclose(file) != 0 && written) {
    written = false;
    error = errno;
  }
  if (written) return true;
  io.remove_file(path);
  // Removing the file may change errno, and the callers report errno as the reason.
  errno = error;
  return false;
}

// The temporary name stays in the same folder, so giving the final name is a plain rename there.
// "saves/save-1.sav" becomes "saves/.save-1.sav.part"; the leading dot keeps it from matching the
// copy prefix. With no separator, find_last_of gives npos, and npos + 1 wraps to 0, so the whole
// path is taken as the name.
std::string temporary_beside(const std::string& path) {
  const std::size_t at = path.find_last_of(path_separator() == '\\' ? "\\/" : "/");
  return path.substr(0, at + 1) + "." + path.substr(at + 1) + ".part";
}

// The copy and then its record, each written to a temporary name, synced
// and given its name in one step that never replaces a file; then the
// folder synced. A stop part way leaves a copy with no record at most,
// which is never taken for one that has its place recorded.
void write_copy(const std::uint8_t* bytes, std::size_t size, const SaveCopyRecord& record, const char* stamp) {
  const JournalFileCalls& io = journal_calls();
  const std::string text = record_text(record);
  for (int attempt = 1; attempt <= NAME_TRIES; ++attempt) {
    char number[8] = "";
    // The first attempt carries no number, the second gives "-2", and the last "-100", which fits
    // the 8 bytes.
    if (attempt > 1) std::snprintf(number, sizeof number, "-%d", attempt);
    if (!fits(std::snprintf(kept, sizeof kept, "%s%c%s%s-%s%s%s", folder, path_separator(), COPY_PREFIX, stamp,
                            record.crc32.c_str(), number, COPY_SUFFIX),
              sizeof kept)) {
      cannot_keep(folder, ENAMETOOLONG);
    }
    const std::string record_path = record_path_of(kept);
    const std::string copy_part = temporary_beside(kept);
    const std::string record_part = temporary_beside(record_path);
    if (!write_synced(io, copy_part.c_str(), bytes, size)) cannot_keep(copy_part.c_str(), errno);
    if (!write_synced(io, record_part.c_str(), text.data(), text.size())) {
      const int error = errno;
      io.remove_file(copy_part.c_str());
      cannot_keep(record_part.c_str(), error);
    }
    if (!io.move_file(copy_part.c_str(), kept)) {
      const int error = errno;
      io.remove_file(copy_part.c_str());
      io.remove_file(record_part.c_str());
      // The name belongs to another copy: both temporary files are gone again, and the next number
      // is tried.
      if (error == EEXIST) continue;
      cannot_keep(kept, error);
    }
    // A record left without its copy can hold this name even though the copy's name was free, so
    // the pair moves on to the next number together.
    if (!io.move_file(record_part.c_str(), record_path.c_str())) {
      const int error = errno;
      io.remove_file(kept);  // just made: a copy whose record is not there is no copy of ours
      io.remove_file(record_part.c_str());
      if (error == EEXIST) continue;
      cannot_keep(record_path.c_str(), error);
    }
    // The new names are sure to survive a power loss only once the folder is synced. If that
    // fails, the record is removed before the copy, so a stop between the two leaves a copy
    // without a record, not the reverse.
    if (!io.sync_directory(folder)) {
      const int error = errno;
      io.remove_file(record_path.c_str());
      io.remove_file(kept);
      cannot_keep(folder, error);
    }
    return;
  }
  cannot_keep(folder, EEXIST);
}

// `format` must hold exactly one %s, for the path in `kept`, which has to be set by then.
void say_kept(const char* format, const SaveCopyRecord& record) {
  say(format, kept);
  say("To put these 0x%X bytes back at 0x%X of the save: %s\n", static_cast<unsigned>(record.length),
      static_cast<unsigned>(record.offset), save_restore_command(kept).c_str());
  note_save_copy(kept, record);
}

// `what` continues the sentence after "is a save copy", so callers pass a clause such as "whose
// record is damaged".
[[noreturn]] void refuse_copy(const char* path, const char* what, const std::string& why) {
  say("Refused: %s is a save copy %s (%s); it is never written; nothing was written.\n", path, what, why.c_str());
  fail_run(RunFailure::refused);
}

void collect_copy(const char* name, void* context) {
  if (is_copy_name(name)) static_cast<std::vector<ListedCopy>*>(context)->push_back(ListedCopy{name, "", false, false, {}, ""});
}

}  // namespace

std::string save_restore_command(const std::string& copy_path) { return "wrenlo sw " + shell_word(copy_path); }

void keep_save_backup(const std::uint8_t* bytes, std::size_t size, const SaveCopyRecord& record) {
  const char* state = state_directory();
  if (state == nullptr) {
    say("Can't keep a copy of the save: no state directory (HOME or XDG_STATE_HOME is not set); nothing was written. "
        "--no-backup writes without a copy.\n");
    fail_run(RunFailure::file);
  }
  keep_save_copy(state, bytes, size, record);
}

void keep_save_copy(const char* state, const std::uint8_t* bytes, std::size_t size, const SaveCopyRecord& record) {
  if (!fits(std::snprintf(folder, sizeof folder, "%s", saves_folder_of(state).c_str()), sizeof folder)) {
    cannot_keep(state, ENAMETOOLONG);
  }
  if (!make_private_directories(folder)) cannot_keep(folder, errno);
  // The state directory is checked as well as the folder: whoever can write to the parent could
  // swap the folder itself.
  for (const char* directory : {state, static_cast<const char*>(folder)}) {
    const std::string why = not_private_because(directory, true);
    if (why.empty()) continue;
    say("Can't keep a copy of the save in %s: it is not yours alone (%s); nothing was written. --no-backup writes "
        "without a copy.\n",
        directory, why.c_str());
    fail_run(RunFailure::file);
  }

  // The search runs before a name is made, so writing over an unchanged save again adds no second
  // copy.
  Search search{bytes, size, &record, false};
  find_names(folder, COPY_PREFIX, COPY_SUFFIX, compare_with, &search);
  if (search.found) {
    say_kept("The save as it is now was kept before, in %s.\n", record);
    return;
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime may return null; the zeroed time is then formatted instead.
  if (const std::tm* converted = std::localtime(&now)) local = *converted;
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  write_copy(bytes, size, record, stamp);
  say_kept("The save as it is now is kept in %s.\n", record);
}

// False means plain data: no state directory, another form of name, or a file outside the saves
// folder. True means the record is filled in and the copy matches it. A file that is a save copy
// but fails a check does not return; the run ends.
bool save_copy_given(const char* path, SaveCopyRecord* record) {
  const char* state = state_directory();
  if (state == nullptr || path == nullptr) return false;
  const char* base = path;
  for (const char* at = path; *at != '\0'; ++at) {
    if (*at == '/' || *at == path_separator()) base = at + 1;
  }
  if (!is_copy_name(base)) return false;
  // A bare name is in the current folder: the saves folder itself, maybe.
  const std::string where = base == path ? std::string(".") : std::string(path, static_cast<std::size_t>(base - path));
  if (!same_file(where.c_str(), saves_folder_of(state).c_str())) return false;
  if (const std::string owner = not_private_because(path, false); !owner.empty()) {
    refuse_copy(path, "that is not yours alone", owner);
  }
  bool missing = false;
  std::string why;
  if (!read_save_record(path, record, &missing, &why)) {
    // A missing record gets its own message, because such a copy can still be written as plain
    // data once it is copied elsewhere; a damaged one is refused outright.
    if (missing) {
      say("Refused: %s is a save copy with no record of where it belongs (kept by an older wrenlo, or its record is "
          "gone); copy it out of the saves folder to write it as plain data where you know it belongs; nothing was "
          "written.\n",
          path);
      fail_run(RunFailure::refused);
    }
    refuse_copy(path, "whose record is damaged", why);
  }
  if (!copy_matches_record(path, *record, &why)) refuse_copy(path, "that does not match its record", why);
  return true;
}

std::vector<ListedCopy> list_save_copies(const char* state_directory) {
  std::vector<ListedCopy> copies;
  const std::string saves = saves_folder_of(state_directory);
  find_names(saves.c_str(), COPY_PREFIX, COPY_SUFFIX, collect_copy, &copies);
  // The names begin with their time: the newest sorts last.
  std::sort(copies.begin(), copies.end(), [](const ListedCopy& a, const ListedCopy& b) { return a.name > b.name; });
  for (ListedCopy& copy : copies) {
    copy.path = saves + path_separator() + copy.name;
    bool missing = false;
    if (const std::string owner = not_private_because(copy.path.c_str(), false); !owner.empty()) {
      // The record was not read here. The flag keeps the entry from being shown as one without a
      // record, while `valid` stays false and `why` gives the reason.
      copy.has_record = true;
      copy.why = "it is not yours alone (" + owner + ")";
    } else if (read_save_record(copy.path, &copy.record, &missing, &copy.why)) {
      copy.has_record = true;
      copy.valid = copy_matches_record(copy.path, copy.record, &copy.why);
      if (!copy.valid) copy.why = "it does not match its record: " + copy.why;
    } else {
      // A record that is there but cannot be read counts as present, with `valid` still false, so
      // the two cases stay apart in the list.
      copy.has_record = !missing;
    }
  }
  return copies;
}
