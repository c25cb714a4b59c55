// The dump database, streamed through the build's XML reader
// (cart/database/dump_entries.h) twice: before the dump for the sizes of
// its entries, after it to look the dump up. Only those sizes, the entry
// being looked at and the best answer so far are kept, whatever the size
// of the file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cart/database/dump_entries.h"
#include "cart/dump_database.h"
#include "platform/platform.h"
#include "run/data_file.h"
#include "run/messages.h"
#include "run/outside_text.h"
#include "run/run_exit.h"

namespace {

std::FILE* database = nullptr;
const char* database_path = nullptr;
bool reread_failed = false;
DumpReadProblem reread_problem{};

// The entry's size; false when it has none that can be read.
bool entry_size(const DumpEntry& entry, long long* size) {
  if (entry.size == nullptr) return false;
  char* end = nullptr;
  errno = 0;
  *size = std::strtoll(entry.size, &end, 0);
  return errno == 0 && end != entry.size;
}

bool has_digest(const DumpEntry& entry) { return entry.crc != nullptr || entry.sha1 != nullptr; }

struct Sizes {
  std::int64_t dump_size;
  std::vector<std::int64_t>* sizes;
};

bool note_size(const DumpEntry& entry, void* context) {
  Sizes& sizes = *static_cast<Sizes*>(context);
  long long size = 0;
  if (has_digest(entry) && entry_size(entry, &size) && size > 0 && size <= sizes.dump_size) sizes.sizes->push_back(size);
  return false;
}

struct Lookup {
  std::int64_t dump_size;
  const std::vector<PrefixHashes>* prefixes;
  std::int64_t matched_size;  // of the largest matching entry; 0: none
  bool same_size;   // an entry of the dump's size whose hashes differ
  bool size_only;   // an entry of the dump's size that gives no hash to compare
  char matched_name[512];
  char same_size_name[512];  // the first entry of the dump's size (one with hashes first)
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

// The digests of the dump's first `size` bytes, when they were taken.
const PrefixHashes* prefix_of(const std::vector<PrefixHashes>& prefixes, std::int64_t size) {
  std::size_t low = 0;
  std::size_t high = prefixes.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (prefixes[middle].size < size) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low == prefixes.size() || prefixes[low].size != size || !prefixes[low].taken) return nullptr;
  return &prefixes[low];
}

bool look_at(const DumpEntry& entry, void* context) {
  Lookup& lookup = *static_cast<Lookup*>(context);
  long long size = 0;
  if (!entry_size(entry, &size) || size <= 0 || size > lookup.dump_size) return false;
  // The entry's name: its game's, else the rom's own.
  const char* name = entry.game[0] != '\0' ? entry.game : (entry.rom_name != nullptr ? entry.rom_name : "");
  const PrefixHashes* prefix = prefix_of(*lookup.prefixes, size);
  if (has_digest(entry) && prefix != nullptr && same_hex(prefix->crc32, entry.crc) &&
      same_hex(prefix->sha1, entry.sha1)) {
    if (size > lookup.matched_size) {
      lookup.matched_size = size;
      copy_name(lookup.matched_name, sizeof lookup.matched_name, name);
    }
    return size == lookup.dump_size;  // nothing larger can match
  }
  if (size != lookup.dump_size) return false;
  if (has_digest(entry)) {
    if (!lookup.same_size) copy_name(lookup.same_size_name, sizeof lookup.same_size_name, name);
    lookup.same_size = true;
  } else if (!lookup.same_size && !lookup.size_only) {
    copy_name(lookup.same_size_name, sizeof lookup.same_size_name, name);
    lookup.size_only = true;
  }
  return false;
}

[[noreturn]] void cannot_read(const DumpReadProblem& problem) {
  start_new_line();
  say("Error: can't read the dump database %s: %s at line %lu.\n", shown_file_name(database_path), problem.why,
      problem.line);
  fail_run(RunFailure::file);
}

void close_database() {
  if (database != nullptr) std::fclose(database);
  database = nullptr;
}

}  // namespace

bool dump_database_available() { return true; }

const char* dump_database_library_version() { return dump_entries_library_version(); }

void open_dump_database(const char* path, std::int64_t dump_size, std::vector<std::int64_t>* sizes) {
  database_path = path;
  reread_failed = false;
  close_database();
  database = open_input_file(path);
  if (database == nullptr) {
    const int error = errno;
    say("Can't open %s file.\n", shown_file_name(path));
    explain("can't open the dump database %s: %s", shown_file_name(path), system_reason(error));
    fail_run(RunFailure::file);
  }
  Sizes found{dump_size, sizes};
  DumpReadProblem problem{};
  if (!read_dump_entries(database, note_size, &found, &problem)) {
    close_database();
    cannot_read(problem);
  }
}

bool match_dump_database(std::int64_t dump_size, std::int64_t data_end, const std::vector<PrefixHashes>& prefixes,
                         CartResult& result) {
  if (database == nullptr) return true;
  static Lookup lookup;
  lookup = Lookup{dump_size, &prefixes, 0, false, false, {}, {}};
  std::rewind(database);
  const bool read = read_dump_entries(database, look_at, &lookup, &reread_problem);
  close_database();
  result.database_file = database_path;
  if (!read) {
    reread_failed = true;
    return false;
  }
  const char* name = nullptr;
  if (lookup.matched_size == dump_size) {
    result.database = DatabaseResult::match;
  } else if (lookup.matched_size > 0) {
    result.database = DatabaseResult::prefix_match;
    result.rest_blank = data_end <= lookup.matched_size;
  } else if (lookup.same_size) {
    result.database = DatabaseResult::same_size;
    name = lookup.same_size_name;
  } else if (lookup.size_only) {
    result.database = DatabaseResult::size_only;
    name = lookup.same_size_name;
  } else {
    result.database = DatabaseResult::no_match;
  }
  if (lookup.matched_size > 0) {
    name = lookup.matched_name;
    result.database_size = lookup.matched_size;
  }
  if (name != nullptr) copy_name(result.database_name, sizeof result.database_name, name);
  return true;
}

void say_database_answer(const CartResult& result) {
  if (reread_failed) {
    reread_failed = false;
    cannot_read(reread_problem);
  }
  char shown[sizeof result.database_name * 4];
  // Names are UTF-8 as the database has them, shown between quotes.
  escape_outside_text(result.database_name, std::strlen(result.database_name), true, shown, sizeof shown);
  start_new_line();
  switch (result.database) {
    case DatabaseResult::match: say("Database: matches \"%s\".\n", shown); break;
    case DatabaseResult::prefix_match:
      say("Database: the first 0x%llX bytes match \"%s\"; the rest is %s.\n",
          static_cast<unsigned long long>(result.database_size), shown,
          result.rest_blank ? "blank" : "not blank");
      break;
    case DatabaseResult::same_size:
      say("Database: same size as \"%s\" but different hashes: this dump differs from the known-good one.\n", shown);
      break;
    case DatabaseResult::size_only:
      say("Database: same size as \"%s\", which gives no hashes: there is nothing to compare.\n", shown);
      break;
    case DatabaseResult::no_match: say("Database: no entry matches this dump.\n"); break;
    case DatabaseResult::not_asked: break;
  }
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
