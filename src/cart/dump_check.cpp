/*
 * Hashes a command's data as it streams, notes where a dump's last non-blank byte lies and, when
 * trimming, withholds blank runs until it is known whether they belong in the file. The state is
 * file-wide and reset by watch_data_begin, which therefore comes first; watch_whole_rom may then
 * add the database's sizes before any data flows. dump_chunk writes and feeds watch_data,
 * finish_dump settles the file's size, and describe_data closes the digests and prints.
 * check_file_header works apart from this, on a file about to be sent.
 */
#include "cart/dump_check.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cart/dump_database.h"
#include "cart/file_staging.h"
#include "cart/rom_header.h"
#include "run/data_file.h"
#include "run/data_hashes.h"
#include "run/messages.h"
#include "run/run_options.h"

namespace {

// Set by watch_data_begin and cleared by describe_data, so describing twice, or without data
// begun, prints nothing.
bool watching = false;
bool keep_header = false;
CartResult* header_result = nullptr;  // where the header goes once it has passed
bool whole_rom = false;
std::uint8_t header_bytes[ROM_HEADER_SIZE];

// Where the dump's data ends: a whole-ROM dump, or one cut by --trim.
bool tracking_end = false;
// Counted from the start of the dump; it stays 0 while all bytes seen are blank, which
// trimmed_size relies on.
std::int64_t data_end = 0;
// --trim: blank bytes are held back (as a count) until data follows them.
bool trimming = false;
// Equals data_end after each trimmed chunk; the distance from here to `watched` is the blank run
// not yet in the file.
std::int64_t written = 0;
// The bytes of the data watched so far.
std::int64_t watched = 0;

// The sizes at which the digests of the dump so far are taken, in order:
// the database's entry sizes, and with --trim every power of two.
std::vector<PrefixHashes> prefixes;
// Index of the first prefix not yet reached. It means something only while `prefixes` stays sorted
// and unchanged, so sizes are added before the first byte.
std::size_t next_prefix = 0;

// What finish_dump decided.
bool database_asked = false;
std::int64_t file_bytes = 0;

constexpr std::uint8_t BLANK = 0xFF;
constexpr std::size_t BLANK_CHUNK = 0x1000;

// The offset after the last byte of `bytes` that is not blank; 0 when all are.
std::size_t data_within(const std::uint8_t* bytes, std::size_t size) {
  std::size_t end = size;
  // Whole words are skipped from the back, then single bytes. With 20 bytes whose last data byte
  // is at index 9, end goes 20 to 12, the word at 4 to 11 stops the loop, and the byte loop ends
  // at 10.
  while (end >= 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + end - 8, sizeof word);
    if (word != ~std::uint64_t{0}) break;
    end -= 8;
  }
  while (end > 0 && bytes[end - 1] == BLANK) --end;
  return end;
}

void write_blanks(const RunRequest& request, std::int64_t count) {
  static std::uint8_t blanks[BLANK_CHUNK];
  // The static buffer is filled on the first call and reused. A count of 0x2800 goes out as
  // 0x1000, 0x1000 and 0x800; a count of 0 writes nothing.
  if (blanks[0] != BLANK) std::memset(blanks, BLANK, sizeof blanks);
  while (count > 0) {
    const std::size_t now = count < static_cast<std::int64_t>(BLANK_CHUNK) ? static_cast<std::size_t>(count) : BLANK_CHUNK;
    write_data_file(request, blanks, now);
    count -= static_cast<std::int64_t>(now);
  }
}

void add_prefix_sizes(const std::vector<std::int64_t>& sizes) {
  for (std::int64_t size : sizes) {
    PrefixHashes prefix;
    prefix.size = size;
    prefixes.push_back(prefix);
  }
  // A run can add both powers of two and database sizes, so the merged list is sorted again, as
  // watch_data walks it once in rising order. Duplicates go because a size needs its digests taken
  // once: 2, 4, 8 joined by 4 and 6 gives 2, 4, 6, 8.
  std::sort(prefixes.begin(), prefixes.end(),
            [](const PrefixHashes& a, const PrefixHashes& b) { return a.size < b.size; });
  prefixes.erase(std::unique(prefixes.begin(), prefixes.end(),
                             [](const PrefixHashes& a, const PrefixHashes& b) { return a.size == b.size; }),
                 prefixes.end());
}

const PrefixHashes* prefix_hashes(std::int64_t size) {
  // A prefix the dump did not reach has no valid digests, hence the test of `taken`. The pointer
  // is into `prefixes` and holds until that vector changes.
  for (const PrefixHashes& prefix : prefixes)
    if (prefix.size == size && prefix.taken) return &prefix;
  return nullptr;
}

// The smallest power of two at or above `size` (> 0).
std::int64_t power_of_two_above(std::int64_t size) {
  // 0x9000 gives 0x10000, while 0x8000 is already a power of two and stays 0x8000.
  std::int64_t power = 1;
  while (power < size) power <<= 1;
  return power;
}

// --trim: how many bytes the file keeps, and the line that says why.
std::int64_t trimmed_size(std::int64_t dump_bytes, char* why, std::size_t room, const CartResult& result) {
  // The database's answer outranks the search for the data's end: a matched entry's size is kept
  // even when it is no power of two or its own tail is blank. Bytes after the entry that are not
  // blank forbid the cut, since they would be lost.
  if (database_asked && result.database == DatabaseResult::prefix_match) {
    if (result.rest_blank) return result.database_size;
    std::snprintf(why, room,
                  "Not trimmed: the bytes after the first 0x%llX are not blank, so the whole dump is kept.\n",
                  static_cast<unsigned long long>(result.database_size));
    return dump_bytes;
  }
  if (database_asked && result.database == DatabaseResult::match) {
    std::snprintf(why, room, "Not trimmed: the matching entry is as large as the whole dump.\n");
    return dump_bytes;
  }
  if (data_end == dump_bytes) {
    std::snprintf(why, room, "Not trimmed: the data reaches the end of the dump.\n");
    return dump_bytes;
  }
  if (data_end == 0) {
    std::snprintf(why, room, "Not trimmed: the dump is all blank, so the whole dump is kept.\n");
    return dump_bytes;
  }
  // The minimum matters when the dump's size is no power of two: data ending at 0x500 in a dump of
  // 0x600 bytes rounds to 0x800 and is held to 0x600, so nothing is cut. A smaller result is a
  // power of two, whose digests were taken on the way.
  const std::int64_t rounded = std::min(power_of_two_above(data_end), dump_bytes);
  if (rounded == dump_bytes)
    std::snprintf(why, room, "Not trimmed: the data rounded up to a power of two reaches the end of the dump.\n");
  return rounded;
}

// Written by finish_dump but printed last by describe_data, after the digests; empty means there
// is nothing to say about trimming.
char trim_line[160];

}  // namespace

void watch_data_begin(bool rom_from_start, CartResult* result) {
  watching = true;
  keep_header = rom_from_start;
  header_result = rom_from_start ? result : nullptr;
  whole_rom = false;
  tracking_end = rom_from_start && run_options.trim;
  trimming = tracking_end;
  data_end = 0;
  written = 0;
  database_asked = false;
  file_bytes = 0;
  trim_line[0] = '\0';
  prefixes.clear();
  next_prefix = 0;
  watched = 0;
  if (trimming) {
    // Whichever power of two the data's end rounds up to, its digests are there.
    std::vector<std::int64_t> powers;
    for (std::int64_t power = 1; power <= INT32_MAX; power <<= 1) powers.push_back(power);
    add_prefix_sizes(powers);
  }
  hashes_start();
}

void watch_data(const std::uint8_t* bytes, std::size_t size) {
  std::int64_t before = watched;
  if (keep_header && before < static_cast<std::int64_t>(ROM_HEADER_SIZE)) {
    const std::size_t wanted = ROM_HEADER_SIZE - static_cast<std::size_t>(before);
    std::memcpy(header_bytes + before, bytes, size < wanted ? size : wanted);
    // True for the one chunk that completes the header. With chunks of 0x80 bytes, the first
    // leaves 0x40 of the 0xC0 wanted and the second supplies them.
    if (header_result != nullptr && size >= wanted) {
      header_result->header = decode_rom_header(header_bytes);
      header_result->header_source = HeaderSource::dump;
    }
  }
  watched = before + static_cast<std::int64_t>(size);
  // Up to each prefix size the data reaches, then the digests of the dump so far.
  while (next_prefix < prefixes.size() && prefixes[next_prefix].size <= watched) {
    PrefixHashes& prefix = prefixes[next_prefix++];
    // The chunk is split at each prefix boundary so the running digests can be read exactly there.
    // A chunk covering 0x80 to 0x200 with prefixes 0x100 and 0x180 is hashed as three parts of
    // 0x80 bytes, the last one after the loop.
    const std::size_t part = static_cast<std::size_t>(prefix.size - before);
    hashes_add(bytes, part);
    hashes_so_far(prefix.crc32, prefix.sha1);
    prefix.taken = true;
    bytes += part;
    size -= part;
    before = prefix.size;
  }
  hashes_add(bytes, size);
}

void watch_whole_rom(std::int64_t size) {
  // Has to follow watch_data_begin, which would clear the prefixes and flags set here.
  whole_rom = true;
  tracking_end = true;
  if (run_options.dat_file == nullptr) return;
  std::vector<std::int64_t> sizes;
  open_dump_database(run_options.dat_file, size, &sizes);
  add_prefix_sizes(sizes);
  database_asked = true;
}

void dump_chunk(const RunRequest& request, const std::uint8_t* bytes, std::size_t size) {
  if (tracking_end) {
    const std::size_t end = data_within(bytes, size);
    // `watched` still excludes this chunk, because watch_data runs last. If 0x1000 data bytes and
    // 0x1000 blank ones came before, and this chunk's data ends at 0x10, then 0x1000 blanks and
    // 0x10 bytes are written and `written` becomes 0x2010.
    const std::int64_t before = watched;
    if (end > 0) data_end = before + static_cast<std::int64_t>(end);
    if (trimming) {
      if (end > 0) {
        write_blanks(request, before - written);  // the blank run the data now follows
        write_data_file(request, bytes, end);
        written = data_end;
      }
    } else {
      write_data_file(request, bytes, size);
    }
  } else {
    write_data_file(request, bytes, size);
  }
  // The withheld blanks are hashed too, so the final digests describe the whole dump and not the
  // trimmed file.
  watch_data(bytes, size);
}

void finish_dump(const RunRequest& request, CartResult& result) {
  if (!watching || !tracking_end) return;
  const std::int64_t dump_bytes = watched;
  result.data_end = data_end;
  const bool database_read = !database_asked || match_dump_database(dump_bytes, data_end, prefixes, result);
  file_bytes = dump_bytes;
  if (trimming) {
    // Without the database's answer the whole dump is kept.
    if (database_read) file_bytes = trimmed_size(dump_bytes, trim_line, sizeof trim_line, result);
    // Restores the part of the blank tail that the file keeps. Data ending at 0x5000 in a dump of
    // 0x10000 bytes, with no database match, rounds to 0x8000: 0x3000 blanks are added and 0x8000
    // left out.
    write_blanks(request, file_bytes - written);
    if (file_bytes < dump_bytes)
      std::snprintf(trim_line, sizeof trim_line, "Trimmed to 0x%llX bytes: the 0x%llX blank bytes after them were left out.\n",
                    static_cast<unsigned long long>(file_bytes), static_cast<unsigned long long>(dump_bytes - file_bytes));
  }
}

void describe_data(CartResult& result) {
  if (!watching) return;
  watching = false;
  result.bytes = watched;
  char crc32[sizeof result.crc32];
  char sha1[sizeof result.sha1];
  hashes_finish(crc32, sha1);
  const PrefixHashes* file_prefix = nullptr;
  if (tracking_end && file_bytes < watched) file_prefix = prefix_hashes(file_bytes);
  if (file_prefix != nullptr) {
    // The file holds the dump's first bytes: its digests are those of that prefix.
    result.trimmed = true;
    result.dump_bytes = watched;
    std::memcpy(result.dump_crc32, crc32, sizeof crc32);
    std::memcpy(result.dump_sha1, sha1, sizeof sha1);
    result.bytes = file_bytes;
    std::memcpy(result.crc32, file_prefix->crc32, sizeof crc32);
    std::memcpy(result.sha1, file_prefix->sha1, sizeof sha1);
  } else {
    std::memcpy(result.crc32, crc32, sizeof crc32);
    std::memcpy(result.sha1, sha1, sizeof sha1);
  }
  result.hashed = true;
  start_new_line();
  say("CRC32=%s SHA1=%s%s\n", result.crc32, result.sha1,
      result.header_fixed ? " (of the bytes sent, with the header fixed)" : "");
  if (result.trimmed)
    say("Whole dump, 0x%llX bytes: CRC32=%s SHA1=%s\n", static_cast<unsigned long long>(result.dump_bytes),
        result.dump_crc32, result.dump_sha1);
  if (keep_header && result.bytes >= static_cast<std::int64_t>(ROM_HEADER_SIZE))
    show_rom_header(decode_rom_header(header_bytes), HeaderSource::dump, result);
  // result.bytes is the file's size after a trim, so the blank tail is measured against the dump's
  // own size.
  const std::int64_t dump_bytes = result.trimmed ? result.dump_bytes : result.bytes;
  if (tracking_end && data_end < dump_bytes)
    say("The data ends at 0x%llX; the 0x%llX bytes after it are blank.\n", static_cast<unsigned long long>(data_end),
        static_cast<unsigned long long>(dump_bytes - data_end));
  if (database_asked) say_database_answer(result);
  if (trim_line[0] != '\0') say("%s", trim_line);
}

void check_file_header(const RunRequest& request, CartResult& result) {
  std::uint8_t bytes[ROM_HEADER_SIZE];
  const std::size_t got = read_data_file(request, bytes, sizeof bytes);
  // The header bytes were consumed by the read above; without the rewind, sending would start
  // after them. Corrections left from an earlier check are dropped as well, before any return, so
  // they cannot reach this file.
  rewind_data_file(request);
  forget_replaced_bytes();
  result.header_fixed = false;
  if (got < sizeof bytes) return;  // too short to be a ROM image: nothing to check
  const RomHeader header = decode_rom_header(bytes);
  show_rom_header(header, HeaderSource::file, result);
  if (header.fixed_byte_ok && header.complement_ok) return;
  if (!run_options.fix_header) {
    say("Add --fix-header to send it corrected (the file stays as it is).\n");
    return;
  }
  const HeaderFix fix = header_fix_for(bytes);
  if (fix.fixed_byte) {
    // Queues the byte for stage_from_data_file, which puts it over the file's byte in the staging
    // buffer.
    replace_file_byte(static_cast<std::int32_t>(ROM_HEADER_FIXED_BYTE_AT), fix.fixed_byte_sent);
    say("ROM header fixed: fixed byte 0x%02X -> 0x%02X.\n", fix.fixed_byte_was, fix.fixed_byte_sent);
  }
  if (fix.complement) {
    replace_file_byte(static_cast<std::int32_t>(ROM_HEADER_COMPLEMENT_AT), fix.complement_sent);
    say("ROM header fixed: complement 0x%02X -> 0x%02X.\n", fix.complement_was, fix.complement_sent);
  }
  result.header_fixed = true;
  result.header_fix = fix;
}
