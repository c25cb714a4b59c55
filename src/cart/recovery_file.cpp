#include "cart/recovery_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "link/loader_commands.h"
#include "platform/platform.h"
#include "platform/private_files.h"
#include "platform/shell_words.h"
#include "run/messages.h"
#include "run/run_exit.h"
#include "run/stop_line.h"

namespace {

constexpr const char* NAME_PREFIX = "fw-erase-";
constexpr const char* NAME_SUFFIX = ".bin";

// The recovery file of this run; the path is empty while there is none.
char path[4096];
// Set only for a file this run created; it stays null for an adopted one.
std::FILE* file = nullptr;
std::int64_t span_start = 0;
std::int64_t span_length = 0;
bool adopted = false;  // the data file itself: never removed on a failure

// The span a recovery file's name gives; false for a name of another form.
bool span_of_name(const char* name, unsigned long long* start, unsigned long long* length) {
  // The %n result is not counted by sscanf, so a full match returns 2 and sets used to the offset
  // just past the length. A name ending in -0x40000-0x20000.bin gives start 0x40000 and length
  // 0x20000, and the strcmp then requires exactly .bin from there on, which rejects .bin.old.
  int used = -1;
  if (std::sscanf(name, "fw-erase-%*8[0-9]-%*6[0-9]-0x%llx-0x%llx%n", start, length, &used) != 2 || used < 0) {
    return false;
  }
  return std::strcmp(name + used, NAME_SUFFIX) == 0;
}

void say_command(const char* when) {
  say("%swrenlo fw --erase %s 0x%llX 0x%llX\n", when, shell_word(path).c_str(), static_cast<unsigned long long>(span_start),
      static_cast<unsigned long long>(span_length));
}

// The failure cleanup while the file is being written: nothing was erased,
// so a partial file is of no use.
void drop_partial_file() {
  if (file != nullptr) std::fclose(file);
  file = nullptr;
  remove_file_quietly(path);
  path[0] = '\0';
}

// The failure cleanup once the file is sealed: it names the file and the
// command that finishes the write.
void name_recovery_file() {
  if (file != nullptr) std::fclose(file);
  file = nullptr;
  start_new_line();
  say("The erase blocks from 0x%llX to 0x%llX, as this write was to leave them, are kept in %s.\n",
      static_cast<unsigned long long>(span_start), static_cast<unsigned long long>(span_start + span_length), path);
  const bool power_cycle = link_command_open() || run_failure() == RunFailure::link_failed;
  say_command(power_cycle ? "To finish the write, power-cycle the handheld, then run: "
                          : "To finish the write, run: ");
  // The power cycle is said here, before the command it must precede: the
  // link's line would say it a second time.
  if (power_cycle) set_stop_line(nullptr);
}

// The error is passed in by value because the printing here could change errno before it is used.
// It says nothing was erased, so it may only be called before the first erase.
[[noreturn]] void refuse(const char* what, int error) {
  start_new_line();
  say("Error: the recovery file %s cannot be %s (%s); nothing was erased.\n", path, what, system_reason(error));
  fail_run(RunFailure::file);
}

// A state directory another user owns or may write could hold a file put
// there to be written to the cartridge: nothing is kept there or taken
// from it.
void say_not_private(const char* directory, const std::string& why, const char* consequence) {
  start_new_line();
  say("The state directory %s is not yours alone (%s); %s\n", directory, why.c_str(), consequence);
}

struct Found {
  const char* directory = nullptr;
  int count = 0;
  // The time stamp has a fixed width with the year first, so plain string order is also time
  // order.
  std::string latest;  // the name that sorts last: the newest, by the time in it
};

void take_found(const char* name, void* context) {
  unsigned long long start = 0;
  unsigned long long length = 0;
  if (!span_of_name(name, &start, &length)) return;
  Found& found = *static_cast<Found*>(context);
  if (!not_private_because((std::string(found.directory) + path_separator() + name).c_str(), false).empty()) return;
  ++found.count;
  if (found.latest < name) found.latest = name;
}

}  // namespace

void note_recovery_files() {
  const char* directory = state_directory();
  if (directory == nullptr) return;
  if (const std::string why = not_private_because(directory, true); !why.empty()) {
    return say_not_private(directory, why, "no recovery file there is offered or kept.");
  }
  Found found;
  found.directory = directory;
  find_names(directory, NAME_PREFIX, NAME_SUFFIX, take_found, &found);
  if (found.count == 0) return;
  unsigned long long start = 0;
  unsigned long long length = 0;
  span_of_name(found.latest.c_str(), &start, &length);
  const std::string latest = shell_word(std::string(directory) + path_separator() + found.latest);
  if (found.count == 1) {
    say("A recovery file of an fw --erase that did not finish is kept: wrenlo fw --erase %s 0x%llX 0x%llX writes "
        "its blocks.\n",
        latest.c_str(), start, length);
  } else {
    say("%d recovery files of fw --erase runs that did not finish are kept in %s; the newest: wrenlo fw --erase %s "
        "0x%llX 0x%llX writes its blocks.\n",
        found.count, directory, latest.c_str(), start, length);
  }
}

bool adopt_recovery_file(const RunRequest& request, std::int64_t start, std::int64_t length) {
  const char* directory = state_directory();
  if (directory == nullptr || request.data_file.name == nullptr) return false;
  // The name after its last separator ('/' is one on every platform).
  const char* base = request.data_file.name;
  for (const char* at = base; *at != '\0'; ++at) {
    if (*at == '/' || *at == path_separator()) base = at + 1;
  }
  unsigned long long named_start = 0;
  unsigned long long named_length = 0;
  if (!span_of_name(base, &named_start, &named_length)) return false;
  if (named_start != static_cast<unsigned long long>(start) || named_length != static_cast<unsigned long long>(length))
    return false;
  const int written = std::snprintf(path, sizeof path, "%s%c%s", directory, path_separator(), base);
  // Only a file of the user's own, in a directory of the user's own: one
  // that another user could have put there is plain data.
  if (written < 0 || static_cast<std::size_t>(written) >= sizeof path || !same_file(path, request.data_file.name) ||
      !not_private_because(directory, true).empty() || !not_private_because(path, false).empty()) {
    path[0] = '\0';
    return false;
  }
  span_start = start;
  span_length = length;
  adopted = true;
  say("The data file is the recovery file of these blocks; it is removed when the write is complete.\n");
  set_failure_cleanup(name_recovery_file);
  return true;
}

std::FILE* create_recovery_file(std::int64_t start, std::int64_t length) {
  span_start = start;
  span_length = length;
  adopted = false;
  const char* directory = state_directory();
  if (directory == nullptr) {
    say("Error: there is no state directory to keep the recovery file of --erase in (set XDG_STATE_HOME or HOME); "
        "nothing was erased.\n");
    fail_run(RunFailure::file);
  }
  const std::time_t now = std::time(nullptr);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&now));
  const int written = std::snprintf(path, sizeof path, "%s%c%s%s-0x%llX-0x%llX%s", directory, path_separator(),
                                    NAME_PREFIX, stamp, static_cast<unsigned long long>(start),
                                    static_cast<unsigned long long>(length), NAME_SUFFIX);
  if (written < 0 || static_cast<std::size_t>(written) >= sizeof path) refuse("named", ENAMETOOLONG);
  if (!make_private_directories(directory)) refuse("created", errno);
  if (const std::string why = not_private_because(directory, true); !why.empty()) {
    say_not_private(directory, why, "the recovery file of --erase cannot be kept there; nothing was erased.");
    path[0] = '\0';
    fail_run(RunFailure::file);
  }
  file = create_private_file(path);
  // A name taken already is another run's file: left as it is.
  if (file == nullptr) refuse("created", errno);
  set_failure_cleanup(drop_partial_file);
  return file;
}

void seal_recovery_file() {
  // The contents are synced first and the directory entry after them; both must succeed before the
  // caller may erase, since the file then holds the only full copy of the blocks.
  if (!sync_file(file)) refuse("written to the disk", errno);
  char directory[sizeof path];
  std::snprintf(directory, sizeof directory, "%s", path);
  if (char* slash = std::strrchr(directory, path_separator())) *slash = '\0';
  if (!sync_directory(directory)) refuse("written to the disk", errno);
  start_new_line();
  say("The erase blocks as they will be are kept in %s until the write is complete.\n", path);
  // From here the partial-file cleanup would destroy needed data, so it is replaced by the one
  // that keeps the file.
  set_failure_cleanup(name_recovery_file);
}

void finish_recovery_file() {
  // Cleared before the removal, so that a later failure does not point the user to a file that is
  // gone.
  set_failure_cleanup(nullptr);
  if (file != nullptr) std::fclose(file);
  file = nullptr;
  remove_file_quietly(path);
  if (adopted) say("The recovery file %s was removed: its blocks are written.\n", path);
  path[0] = '\0';
}
