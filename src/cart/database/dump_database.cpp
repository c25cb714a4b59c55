// The dump database, streamed through the build's XML reader
// (cart/database/dump_entries.h): only the entry being looked at and the
// best answer so far are kept, whatever the size of the file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cart/database/dump_entries.h"
#include "cart/dump_database.h"
#include "platform/platform.h"
#include "run/data_file.h"
#include "run/messages.h"
#include "run/run_exit.h"
#include "run/run_report.h"

namespace {

std::FILE* database = nullptr;
const char* database_path = nullptr;

struct Lookup {
  std::int64_t size;
  const char* crc32;
  const char* sha1;
  bool matched;
  bool same_size;
  char name[512];  // of the match, or of the first entry of the same size
};

void copy_name(char* to, std::size_t room, const char* from) { std::snprintf(to, room, "%s", from); }

// Hexadecimal digests compared without regard to case; a missing one does
// not count against the entry, but one of the two must be there.
bool same_hex(const char* ours, const char* theirs) {
  if (theirs == nullptr) return true;
  for (; *ours != '\0' && *theirs != '\0'; ++ours, ++theirs) {
    const char a = *ours >= 'A' && *ours <= 'Z' ? static_cast<char>(*ours - 'A' + 'a') : *ours;
    const char b = *theirs >= 'A' && *theirs <= 'Z' ? static_cast<char>(*theirs - 'A' + 'a') : *theirs;
    if (a != b) return false;
  }
  return *ours == *theirs;
}

bool look_at(const DumpEntry& entry, void* context) {
  Lookup& lookup = *static_cast<Lookup*>(context);
  if (entry.size == nullptr) return false;
  char* end = nullptr;
  errno = 0;
  const long long entry_size = std::strtoll(entry.size, &end, 0);
  if (errno != 0 || end == entry.size || entry_size != lookup.size) return false;
  // The entry's name: its game's, else the rom's own.
  const char* name = entry.game[0] != '\0' ? entry.game : (entry.rom_name != nullptr ? entry.rom_name : "");
  if ((entry.crc != nullptr || entry.sha1 != nullptr) && same_hex(lookup.crc32, entry.crc) &&
      same_hex(lookup.sha1, entry.sha1)) {
    lookup.matched = true;
    copy_name(lookup.name, sizeof lookup.name, name);
    return true;
  }
  if (!lookup.same_size) {
    lookup.same_size = true;
    copy_name(lookup.name, sizeof lookup.name, name);
  }
  return false;
}

// Names are UTF-8 as the database has them; only control characters are
// escaped, so a name cannot move the cursor or ring the bell.
void printable_name(const char* name, char* text, std::size_t room) {
  std::size_t at = 0;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c != '\0' && at + 5 < room; ++c) {
    if (*c < 0x20 || *c == 0x7F || *c == '"') {
      at += static_cast<std::size_t>(std::snprintf(text + at, room - at, "\\x%02X", *c));
    } else {
      text[at++] = static_cast<char>(*c);
    }
  }
  text[at] = '\0';
}

}  // namespace

bool dump_database_available() { return true; }

const char* dump_database_library_version() { return dump_entries_library_version(); }

void open_dump_database(const char* path) {
  database_path = path;
  database = open_input_file(path);
  if (database != nullptr) return;
  const int error = errno;
  say("Can't open %s file.\n", path);
  explain("can't open the dump database %s: %s", path, system_reason(error));
  fail_run(RunFailure::file);
}

void match_dump_database(std::int64_t size, const char* crc32, const char* sha1) {
  if (database == nullptr) return;
  static Lookup lookup;
  lookup = Lookup{size, crc32, sha1, false, false, {}};
  DumpReadProblem problem{};
  const bool read = read_dump_entries(database, look_at, &lookup, &problem);
  std::fclose(database);
  database = nullptr;
  if (!read) {
    start_new_line();
    say("Error: can't read the dump database %s: %s at line %lu.\n", database_path, problem.why, problem.line);
    fail_run(RunFailure::file);
  }

  run_report.database_file = database_path;
  char shown[sizeof lookup.name * 4];
  printable_name(lookup.name, shown, sizeof shown);
  start_new_line();
  if (lookup.matched) {
    run_report.database = DatabaseResult::match;
    say("Database: matches \"%s\".\n", shown);
  } else if (lookup.same_size) {
    run_report.database = DatabaseResult::same_size;
    say("Database: same size as \"%s\" but different hashes: this dump differs from the known-good one.\n", shown);
  } else {
    run_report.database = DatabaseResult::no_match;
    say("Database: no entry matches this dump.\n");
  }
  if (run_report.database != DatabaseResult::no_match)
    copy_name(run_report.database_name, sizeof run_report.database_name, lookup.name);
}

namespace {

bool count_one(const DumpEntry&, void* context) {
  ++*static_cast<std::int64_t*>(context);
  return false;
}

}  // namespace

bool count_dump_entries(const char* path, std::int64_t* entries, char* why, std::size_t why_size) {
  *entries = 0;
  std::FILE* file = open_input_file(path);
  if (file == nullptr) {
    std::snprintf(why, why_size, "%s", system_reason(errno));
    return false;
  }
  DumpReadProblem problem{};
  const bool read = read_dump_entries(file, count_one, entries, &problem);
  std::fclose(file);
  if (!read) std::snprintf(why, why_size, "%s at line %lu", problem.why, problem.line);
  return read;
}
