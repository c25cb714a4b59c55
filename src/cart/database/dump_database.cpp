// The dump database, streamed once through the build's XML reader
// (cart/database/dump_entries.h), before the dump: it keeps the distinct
// sizes of the entries (the prefixes to take digests at), the names of the
// first entries of each size, and for every entry a few bytes: the first 32
// bits of its digest and where it begins in the file (dump_reading.h). That
// is kept in an index between runs (dump_index.h); a run that finds the
// index current reads it instead of the XML. After the dump only the
// entries whose bits match are read again, each alone, for their whole
// digests and their name. Where a reader cannot tell where entries begin,
// or an entry is not where the index says, the file is read through once
// more instead.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "cart/database/dump_entries.h"
#include "cart/database/dump_index.h"
#include "cart/database/dump_reading.h"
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

// The name an entry is told by: its game's, else the rom's own.
const char* entry_name(const DumpEntry& entry) {
  return entry.game[0] != '\0' ? entry.game : (entry.rom_name != nullptr ? entry.rom_name : "");
}

void copy_name(char* to, std::size_t room, const char* from) { std::snprintf(to, room, "%s", from); }

// ---- What the reading before the dump keeps (dump_reading.h) ----

DumpReading first;
std::int64_t first_dump_size = 0;  // the dump it was taken for

// The index in distinct_sizes of `size`, added when new.
std::uint32_t size_index(std::int64_t size) {
  const auto place = std::lower_bound(first.sorted_sizes.begin(), first.sorted_sizes.end(), size);
  const std::size_t at = static_cast<std::size_t>(place - first.sorted_sizes.begin());
  if (place != first.sorted_sizes.end() && *place == size) return first.sorted_index[at];
  const auto index = static_cast<std::uint32_t>(first.distinct_sizes.size());
  first.distinct_sizes.push_back(size);
  first.sorted_sizes.insert(place, size);
  first.sorted_index.insert(first.sorted_index.begin() + static_cast<std::ptrdiff_t>(at), index);
  return index;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The first 32 bits of a hexadecimal digest; false when it does not begin
// with 8 hexadecimal digits (then it cannot equal one of ours). Whether the
// rest is right is told when the entry is read again.
bool digest_bits(const char* text, std::uint32_t* bits) {
  *bits = 0;
  for (int i = 0; i < 8; ++i) {
    const int value = hex_value(text[i]);  // the string's end is no digit
    if (value < 0) return false;
    *bits = *bits << 4 | static_cast<std::uint32_t>(value);
  }
  return true;
}

// The bits an entry can be found by: its CRC32's when it gives one, else
// its SHA-1's. False when no digest of it can ever equal one of ours.
bool entry_bits(const DumpEntry& entry, bool* from_sha1, std::uint32_t* bits) {
  *from_sha1 = entry.crc == nullptr;
  const char* digest = *from_sha1 ? entry.sha1 : entry.crc;
  return digest != nullptr && digest_bits(digest, bits);
}

// The name kept for a verdict, cut as the lookup's buffers cut it.
void keep_name(std::string* to, const char* name) { to->assign(name, std::min(std::strlen(name), NAME_ROOM - 1)); }

// Every entry is noted whatever its size, so that the index kept between
// runs serves dumps of any size.
bool note_entry(const DumpEntry& entry, void*) {
  long long size = 0;
  if (!entry_size(entry, &size) || size <= 0) return false;
  SizeNames& names = first.names[size];
  if (has_digest(entry) && !names.with_digest) {
    keep_name(&names.with_digest_name, entry_name(entry));
    names.with_digest = true;
  } else if (!has_digest(entry) && !names.without_digest) {
    keep_name(&names.without_digest_name, entry_name(entry));
    names.without_digest = true;
  }
  if (!has_digest(entry)) return false;
  const std::uint32_t index = size_index(size);
  bool from_sha1 = false;
  std::uint32_t bits = 0;
  if (!first.positions_known || !entry_bits(entry, &from_sha1, &bits)) return false;
  if (entry.at < 0 || entry.at > static_cast<long long>(UINT32_MAX)) {
    first.positions_known = false;
    std::deque<DumpCandidate>().swap(first.candidates);  // no longer of use
    return false;
  }
  first.candidates.push_back({2 * index + (from_sha1 ? 1u : 0u), bits, static_cast<std::uint32_t>(entry.at)});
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
  const char* name = entry_name(entry);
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

// ---- After the dump: the candidates read again, one by one ----

// What a reading begun at a candidate's place found first.
struct Fetched {
  std::int64_t size;
  const PrefixHashes* prefix;  // the dump's digests at that size
  bool seen;                   // an entry came
  bool same_entry;             // it is the one noted: its size and bits
  bool matches;
  std::uint32_t group;
  std::uint32_t bits;
  char name[512];
};

bool take_first(const DumpEntry& entry, void* context) {
  Fetched& fetched = *static_cast<Fetched*>(context);
  fetched.seen = true;
  long long size = 0;
  bool from_sha1 = false;
  std::uint32_t bits = 0;
  fetched.same_entry = entry_size(entry, &size) && size == fetched.size && entry_bits(entry, &from_sha1, &bits) &&
                       bits == fetched.bits && (fetched.group % 2 == 1) == from_sha1;
  fetched.matches = fetched.same_entry && same_hex(fetched.prefix->crc32, entry.crc) &&
                    same_hex(fetched.prefix->sha1, entry.sha1);
  if (fetched.matches) copy_name(fetched.name, sizeof fetched.name, entry_name(entry));
  return true;
}

// The largest entry that matches, the first in the file's order among
// those of its size, from the candidates whose bits match the dump's. False
// when a candidate's place did not give the entry noted there (the file
// changed, or holds what a reading from the middle cannot take): then the
// whole file must be read again.
bool look_up_candidates(const std::vector<PrefixHashes>& prefixes, Lookup& lookup) {
  // The bits each group's entries must have, from the dump's digests.
  std::vector<std::uint32_t> wanted(2 * first.distinct_sizes.size());
  std::vector<const PrefixHashes*> prefix_of_group(first.distinct_sizes.size());
  for (std::size_t index = 0; index < first.distinct_sizes.size(); ++index) {
    const PrefixHashes* prefix = prefix_of(prefixes, first.distinct_sizes[index]);
    prefix_of_group[index] = prefix;
    if (prefix == nullptr) continue;
    digest_bits(prefix->crc32, &wanted[2 * index]);
    digest_bits(prefix->sha1, &wanted[2 * index + 1]);
  }
  struct Wanted {
    const std::vector<std::uint32_t>& bits;
    const std::vector<const PrefixHashes*>& prefix_of_group;
  } context{wanted, prefix_of_group};
  const auto is_hit = [](const DumpCandidate& candidate, void* of) {
    const Wanted& wanted_now = *static_cast<const Wanted*>(of);
    return wanted_now.prefix_of_group[candidate.group / 2] != nullptr && wanted_now.bits[candidate.group] == candidate.bits;
  };
  std::vector<DumpCandidate> hits;
  if (first.from_index) {
    if (!read_indexed_candidates(is_hit, &context, &hits)) return false;
  } else {
    for (const DumpCandidate& candidate : first.candidates)
      if (is_hit(candidate, &context)) hits.push_back(candidate);
  }
  // Larger sizes first; within a size, the file's order.
  std::stable_sort(hits.begin(), hits.end(), [](const DumpCandidate& a, const DumpCandidate& b) {
    return first.distinct_sizes[a.group / 2] > first.distinct_sizes[b.group / 2];
  });
  for (const DumpCandidate& hit : hits) {
    static Fetched fetched;
    fetched = Fetched{first.distinct_sizes[hit.group / 2], prefix_of_group[hit.group / 2], false, false, false,
                      hit.group, hit.bits, {}};
    DumpReadProblem problem{};
    if (hit.at > static_cast<std::uint32_t>(LONG_MAX) || std::fseek(database, static_cast<long>(hit.at), SEEK_SET) != 0)
      return false;
    read_dump_entries(database, take_first, &fetched, &problem);
    if (!fetched.seen || !fetched.same_entry) return false;
    if (fetched.matches) {
      lookup.matched_size = fetched.size;
      copy_name(lookup.matched_name, sizeof lookup.matched_name, fetched.name);
      break;
    }
  }
  // What the reading before the dump saw of the entries of the dump's size.
  const auto names = first.names.find(lookup.dump_size);
  if (names != first.names.end()) {
    const SizeNames& of_size = names->second;
    lookup.same_size = of_size.with_digest;
    lookup.size_only = of_size.without_digest && !of_size.with_digest;
    copy_name(lookup.same_size_name, sizeof lookup.same_size_name,
              (of_size.with_digest ? of_size.with_digest_name : of_size.without_digest_name).c_str());
  }
  return true;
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
  close_dump_index();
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
  first_dump_size = dump_size;
  if (!load_dump_index(database, path, &first)) {
    note_database_facts(database, path);
    std::rewind(database);
    DumpReadProblem problem{};
    if (!read_dump_entries(database, note_entry, nullptr, &problem)) {
      close_database();
      first = DumpReading{};
      cannot_read(problem);
    }
    save_dump_index(first);
  }
  sizes->clear();
  for (std::int64_t size : first.sorted_sizes)
    if (size <= dump_size) sizes->push_back(size);
}

bool match_dump_database(std::int64_t dump_size, std::int64_t data_end, const std::vector<PrefixHashes>& prefixes,
                         CartResult& result) {
  if (database == nullptr) return true;
  static Lookup lookup;
  lookup = Lookup{dump_size, &prefixes, 0, false, false, {}, {}};
  bool read = first.positions_known && first_dump_size == dump_size && look_up_candidates(prefixes, lookup);
  if (!read) {
    lookup = Lookup{dump_size, &prefixes, 0, false, false, {}, {}};
    std::rewind(database);
    read = read_dump_entries(database, look_at, &lookup, &reread_problem);
  }
  first = DumpReading{};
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
