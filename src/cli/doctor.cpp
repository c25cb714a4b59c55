// The checks of `wrenlo doctor`, in the order a run meets what they look
// at: the loader files, the cable (the backend's own look, through the
// seam), the state directory with what waits in it, the dump database.
#include "cli/doctor.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "boot/loader_image.h"
#include "cart/change_journal.h"
#include "cart/journal_entry.h"
#include "cart/save_backup.h"
#include "cart/save_copy_record.h"
#include "cart/dump_database.h"
#include "link/cable_backend.h"
#include "platform/directory_facts.h"
#include "platform/platform.h"
#include "platform/private_files.h"
#include "platform/shell_words.h"
#include "run/data_file.h"
#include "run/messages.h"
#include "run/run_failure.h"
#include "run/run_options.h"
#include "run/run_report.h"

namespace {

// What a save backup is called in the state directory.
constexpr const char* BACKUP_FOLDER = "saves";
constexpr const char* BACKUP_PREFIX = "save-";
constexpr const char* BACKUP_SUFFIX = ".sav";

std::string text(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into a std::string by way of a fixed buffer; a longer result is cut at the buffer's end,
// not overrun.
std::string text(const char* format, ...) {
  char line[4096 * 3];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  return line;
}

// Shows the check's line and keeps it for the report.
void record(DoctorCheck check) {
  say("%s: %s%s%s\n", check.subject.c_str(), check.finding.c_str(), check.fix.empty() ? "" : "; ",
      check.fix.c_str());
  // The move comes last because the line above still reads the strings. Callers hand their check
  // over and must not use its texts afterwards.
  run_report.checks.push_back(std::move(check));
}

// The callback given to the cable backend: it turns a CableCheck into a DoctorCheck and records
// it.
void record_cable_check(const CableCheck& found) {
  DoctorCheck check;
  check.check = found.check;
  check.ok = found.ok;
  check.subject = found.subject;
  check.finding = found.finding;
  // fix and path may be null, and a std::string must not be assigned a null pointer; without a
  // value the field is left as it was.
  if (found.fix != nullptr) check.fix = found.fix;
  if (found.path != nullptr) check.path = found.path;
  check.has_device = found.has_device;
  check.vendor_id = found.vendor_id;
  check.product_id = found.product_id;
  check.bus = found.bus;
  check.address = found.address;
  check.may_open = found.may_open;
  check.named = found.named;
  record(std::move(check));
}

// Which file of the cable's own software each path wants: the two share a
// name and differ only by their folder under c:.
const char* cable_software_file(int which) {
  return which == 0 ? "c:\\agb\\devkitadv\\wramloader\\fwlib.bin" : "c:\\agb\\devkitadv\\fwbulib_hs\\fwlib.bin";
}

// The byte every byte of the file is, or -1 when they differ (or the file
// cannot be read): zero-filled stand-ins are enough for the simulator but
// boot nothing on a real handheld.
int only_byte_of(std::FILE* file) {
  std::rewind(file);
  int only = -1;
  unsigned char block[4096];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) {
    for (std::size_t i = 0; i < got; ++i) {
      if (only == -1) only = block[i];
      if (block[i] != only) return -1;
    }
  }
  return std::ferror(file) != 0 ? -1 : only;
}

void check_loader_file(int which) {
  DoctorCheck check;
  check.check = "loader_file";
  check.path = loader_file_path(which);
  check.subject = "loader file " + check.path;
  const std::string fix = text("copy the cable software's %s there, or set WRENLO_ROOT to the folder that stands for c:",
                               cable_software_file(which));
  std::FILE* file = open_input_file(check.path.c_str());
  if (file == nullptr) {
    const int error = errno;
    check.finding = text("%s (%s)", error == ENOENT ? "missing" : "cannot be opened", system_reason(error));
    check.fix = fix;
    return record(std::move(check));
  }
  const long size = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1;
  const int only = size > 0 && size <= LOADER_HALF_SIZE ? only_byte_of(file) : -1;
  std::fclose(file);
  check.count = size;
  if (size <= 0) {
    check.finding = size == 0 ? "empty" : "its size cannot be told";
    check.fix = fix;
  } else if (size > LOADER_HALF_SIZE) {
    check.finding = text("0x%lX bytes, more than the 0x%X a loader file can be: not a loader file", size,
                         static_cast<unsigned>(LOADER_HALF_SIZE));
    check.fix = fix;
  } else if (only >= 0) {
    // Ok: the simulator takes any bytes, and its set-ups keep status 0.
    check.ok = true;
    check.finding = text("ok (0x%lX bytes, all 0x%02X: a stand-in for the simulator; a real cable needs the cable "
                         "software's %s)",
                         size, static_cast<unsigned>(only), cable_software_file(which));
  } else {
    check.ok = true;
    check.finding = text("ok (0x%lX bytes)", size);
  }
  record(std::move(check));
}

void check_cable() {
  const CableBackend& backend = cable_backend();
  // The backend reports through the callback and so decides how many lines the cable gets. Without
  // a check of its own, one ok entry is recorded, so the report still mentions the cable.
  if (backend.check_cable != nullptr) return backend.check_cable(record_cable_check);
  DoctorCheck check;
  check.check = "cable";
  check.ok = true;
  check.subject = text("cable (%s)", backend.name);
  check.finding = "ok (this way to the cable has nothing to look at before a run)";
  record(std::move(check));
}

// What count_waiting is given as its context: the name pattern to look for, and the results
// gathered over one listing.
struct Waiting {
  const char* prefix;
  const char* suffix;
  std::int64_t count = 0;
  std::string newest;  // names sort by their time
};

void count_waiting(const char* name, void* context) {
  Waiting& waiting = *static_cast<Waiting*>(context);
  const std::size_t length = std::strlen(name);
  const std::size_t prefix = std::strlen(waiting.prefix);
  const std::size_t suffix = std::strlen(waiting.suffix);
  // The length test has to come first: it keeps name + length - suffix inside the name, and prefix
  // and suffix from overlapping. With "save-" and ".sav", a name of fewer than 9 characters is
  // passed over.
  if (length < prefix + suffix || std::strncmp(name, waiting.prefix, prefix) != 0 ||
      std::strcmp(name + length - suffix, waiting.suffix) != 0) {
    return;
  }
  ++waiting.count;
  // The time stamp follows the prefix at a fixed width, from year down to second, so the greater
  // string is the later file whatever order the folder is listed in. The empty initial value is
  // less than any name that matches.
  if (waiting.newest < name) waiting.newest = name;
}

// What gives this user a folder back.
std::string access_fix(const std::string& folder) {
  if (path_separator() == '\\') return text("give yourself access to %s in its Properties, Security", folder.c_str());
  return text("give yourself the folder: chmod u+rwx %s", shell_word(folder).c_str());
}

// Counts the files of one kind in a folder for `check`; a folder that is
// not there holds none. False, with the check filled in, when it cannot be
// listed.
bool count_files(const std::string& folder, Waiting* waiting, DoctorCheck& check) {
  check.path = folder;
  // errno is read right after the failed listing, before another call can change it. ENOENT takes
  // the success path with the count still 0, so a folder not made yet reads as empty.
  if (list_directory(folder.c_str(), count_waiting, waiting) || errno == ENOENT) {
    check.count = waiting->count;
    return true;
  }
  check.finding = text("cannot be listed (%s)", system_reason(errno));
  check.fix = access_fix(folder);
  return false;
}

// The nearest folder above `path` that is there.
std::string existing_parent(std::string path) {
  const char separator = path_separator();
  while (true) {
    const std::size_t at = path.find_last_of(separator == '\\' ? "\\/" : "/");
    // With no separator left, a relative path ends at the current folder "."; a separator at
    // position 0 leaves the root, which is returned without being tested.
    if (at == std::string::npos || at == 0) return at == 0 ? path.substr(0, 1) : ".";
    path.resize(at);
    const int problem = directory_write_problem(path.c_str());
    // Any answer but ENOENT stops the climb, so the folder returned may be one that is not
    // writable, and the caller has to ask again. For /a/b/c with only /a there, /a/b gives ENOENT
    // and /a is returned.
    if (problem != ENOENT) return path;
  }
}

// The journal: each entry is a change to a cartridge (fw --erase, sw) that
// was cut short; recover applies it to its own cartridge. Listed by
// cartridge; a damaged entry is never applied, and said.
void check_journal(const std::string& folder) {
  DoctorCheck check;
  check.check = "journal";
  check.subject = "journal";
  check.path = journal_directory(folder.c_str());
  const std::vector<ListedEntry> listed = list_journal_entries(folder.c_str());
  check.count = static_cast<std::int64_t>(listed.size());
  if (listed.empty()) {
    check.ok = true;
    check.finding = "ok (nothing waiting)";
    return record(std::move(check));
  }
  std::string finding = text("%lld waiting:", static_cast<long long>(listed.size()));
  bool damaged = false;
  for (const ListedEntry& one : listed) {
    if (!one.valid) {
      damaged = true;
      finding += text(" %s damaged (%s), never applied;", one.name.c_str(), one.why.c_str());
      continue;
    }
    const CartridgeIdentity& cart = one.entry.cartridge;
    finding += text(" %s, the %s, for the cartridge of ROM size 0x%X, ROM type 0x%X, backup type %u;",
                    one.entry.id.c_str(), entry_summary(one.entry).c_str(), static_cast<unsigned>(cart.rom_size),
                    static_cast<unsigned>(cart.rom_type), static_cast<unsigned>(cart.backup_type));
  }
  finding.pop_back();
  check.finding = finding;
  check.fix = damaged ? "put each cartridge in and run wrenlo recover; wrenlo recover --discard ID moves a damaged "
                        "entry aside"
                      : "put each cartridge in, power-cycle the handheld and run wrenlo recover (wrenlo recover --list "
                        "says what it does)";
  record(std::move(check));
}

// Save backups are never deleted by wrenlo: counted, never a problem.
void check_save_backups(const std::string& folder) {
  const std::string saves = folder + path_separator() + BACKUP_FOLDER;
  Waiting backups{BACKUP_PREFIX, BACKUP_SUFFIX, 0, {}};
  DoctorCheck check;
  check.check = "save_backups";
  check.subject = "save backups";
  if (count_files(saves, &backups, check)) {
    check.ok = true;
    check.finding = backups.count == 0 ? std::string("ok (none kept)")
                                       : text("ok (%lld kept in %s, the newest %s)",
                                              static_cast<long long>(backups.count), saves.c_str(),
                                              backups.newest.c_str());
  }
  record(std::move(check));
}

// Each save copy, by cartridge (the newest first within one), with where
// its bytes belong and the command that puts them back; a copy whose record
// is damaged is never written back, and said.
void check_save_copies(const std::string& folder) {
  std::vector<ListedCopy> copies = list_save_copies(folder.c_str());
  std::stable_sort(copies.begin(), copies.end(), [](const ListedCopy& a, const ListedCopy& b) {
    if (a.valid != b.valid) return a.valid;
    return a.valid && cartridge_words(a.record) < cartridge_words(b.record);
  });
  for (const ListedCopy& copy : copies) {
    DoctorCheck check;
    check.check = "save_copy";
    check.subject = "save copy " + copy.name;
    check.path = copy.path;
    if (copy.valid) {
      const SaveCopyRecord& record = copy.record;
      check.ok = true;
      check.has_save_copy = true;
      check.save_copy = record;
      check.restore = save_restore_command(copy.path);
      check.finding = text("ok (0x%X bytes at 0x%X of the %s%ssave of %s; put back by %s)",
                           static_cast<unsigned>(record.length), static_cast<unsigned>(record.offset),
                           record.backup.c_str(), record.backup.empty() ? "" : " ", cartridge_words(record).c_str(),
                           check.restore.c_str());
    } else if (!copy.has_record) {
      check.ok = true;
      check.finding = "ok (no record of where it belongs: kept by an older wrenlo, or its record is gone; sw refuses "
                      "it: copy it out of the saves folder to write it as plain data)";
    } else {
      check.finding = "never written back: " + copy.why;
      check.fix = "it is kept as it is; copy it out of the saves folder to write it as plain data where you know it "
                  "belongs";
    }
    record(std::move(check));
  }
}

void check_state_directory() {
  const char* directory = state_directory();
  DoctorCheck check;
  check.check = "state_directory";
  check.subject = "state directory";
  if (directory == nullptr) {
    check.finding = "the settings name no place for it";
    check.fix = path_separator() == '\\' ? "set LOCALAPPDATA" : "set HOME, or XDG_STATE_HOME to an absolute path";
    return record(std::move(check));
  }
  const std::string folder = directory;
  check.path = folder;
  check.subject += " " + folder;
  const int problem = directory_write_problem(directory);
  if (problem == 0) {
    check.ok = true;
    check.finding = "ok (writable)";
  } else if (problem == ENOENT) {
    const std::string parent = existing_parent(folder);
    const int parent_problem = directory_write_problem(parent.c_str());
    if (parent_problem == 0) {
      check.ok = true;
      check.finding = "ok (not made yet; it is made when a command first needs it)";
    } else {
      check.finding = text("cannot be made: %s is not writable (%s)", parent.c_str(), system_reason(parent_problem));
      check.fix = path_separator() == '\\' ? text("make it yourself: mkdir %s", shell_word(directory).c_str())
                                            : text("make it yourself: mkdir -p -m 700 %s", shell_word(directory).c_str());
    }
  } else {
    check.finding = text("not writable (%s)", system_reason(problem));
    check.fix = problem == ENOTDIR ? text("move the file %s out of the way", directory) : access_fix(folder);
  }
  // Writable is not enough: a folder another user owns or may write could
  // hold files put there to be taken for the tool's own.
  for (const std::string& inner : {folder, folder + path_separator() + BACKUP_FOLDER}) {
    const std::string why = not_private_because(inner.c_str(), true);
    if (why.empty()) continue;
    check.ok = false;
    check.finding = text("%s is not yours alone (%s): wrenlo keeps nothing there and takes nothing from it",
                         inner.c_str(), why.c_str());
    const std::string word = shell_word(inner);
    check.fix = why.rfind("writable", 0) == 0
                    ? text("let only yourself write it: chmod go-w %s", word.c_str())
                    : text("look at what it holds, then move it out of the way; wrenlo makes a new one of your own");
  }
  const bool usable = check.ok;
  record(std::move(check));
  // A folder that is not there holds nothing; one that cannot be used says
  // so above, and what it may hold is not looked at.
  if (!usable) return;

  check_journal(folder);
  check_save_backups(folder);
  check_save_copies(folder);
}

void check_dump_database() {
  DoctorCheck check;
  check.check = "dump_database";
  const char* path = environment_setting("WRENLO_DAT");
  check.subject = "dump database WRENLO_DAT";
  // An empty value counts as not set, and that is ok because the database is optional.
  if (path == nullptr || path[0] == '\0') {
    check.ok = true;
    check.finding = "ok (not set: fr looks a dump up only with --dat)";
    return record(std::move(check));
  }
  check.path = path;
  check.subject += text("=%s", path);
  // Asked before the file is touched, so that a build without the XML library gets its own advice
  // instead of being told that the file is bad.
  if (!dump_database_available()) {
    check.finding = "this build cannot read it (it has no XML library)";
    check.fix = "unset WRENLO_DAT, or use a build with expat";
    return record(std::move(check));
  }
  std::int64_t entries = 0;
  char why[256];
  if (!count_dump_entries(path, &entries, why, sizeof why)) {
    check.finding = text("cannot be read: %s", why);
    check.fix = "set WRENLO_DAT to a readable Logiqx XML database (<datafile><game><rom .../></game></datafile>)";
  } else if (entries == 0) {
    check.count = 0;
    check.finding = "holds no entries (no <rom> element)";
    check.fix = "set WRENLO_DAT to a Logiqx XML database (<datafile><game><rom .../></game></datafile>)";
  } else {
    check.ok = true;
    check.count = entries;
    check.finding = text("ok (%lld entries)", static_cast<long long>(entries));
  }
  record(std::move(check));
}

}  // namespace

bool run_doctor() {
  check_loader_file(0);
  check_loader_file(1);
  check_cable();
  check_state_directory();
  check_dump_database();
  std::size_t failed = 0;
  for (const DoctorCheck& check : run_report.checks) failed += check.ok ? 0 : 1;
  if (failed == 0) {
    say("Every check is ok.\n");
    return true;
  }
  say("%u of %u checks are not ok.\n", static_cast<unsigned>(failed), static_cast<unsigned>(run_report.checks.size()));
  return false;
}
