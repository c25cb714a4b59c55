// What the cartridge operations of one run found, in one object the run
// sequence owns: cart/ fills it, the --json report reads it
// (run/run_report.h), so results flow back up rather than through the
// report's own fields.
#pragma once

#include <string>
#include <vector>

#include <cstdint>
#include <string>

// The fields of a ROM header, names already escaped for printing (anything
// outside printable ASCII, and '"' and '\', as \xNN).
struct RomHeader {
  char title[12 * 4 + 1];
  char game_code[4 * 4 + 1];
  char maker[2 * 4 + 1];
  std::uint8_t version = 0;
  std::uint8_t fixed_byte = 0;           // 0x96 in a good header
  std::uint8_t complement = 0;           // as stored
  std::uint8_t expected_complement = 0;  // as computed from the bytes
  bool fixed_byte_ok = false;
  bool complement_ok = false;
};

// What --fix-header changed in the header it sent (the file is not changed).
struct HeaderFix {
  bool fixed_byte = false;  // 0xB2 was sent as fixed_byte_sent (0x96)
  std::uint8_t fixed_byte_was = 0;
  std::uint8_t fixed_byte_sent = 0;
  bool complement = false;  // 0xBD was sent as complement_sent
  std::uint8_t complement_was = 0;
  std::uint8_t complement_sent = 0;
};

// Where the header shown came from.
enum class HeaderSource { none, dump, file, cartridge };
// prefix_match: an entry smaller than the dump matches its first bytes.
enum class DatabaseResult { not_asked, match, prefix_match, no_match, same_size, size_only };
enum class VerifyResult { not_done, ok, failed, skipped };

// How many ranges of differing bytes a comparison lists.
constexpr int SHOWN_DIFFERING_RANGES = 8;
// The header shown, the bytes moved and their digests, where a dump's data
// ends, the database's verdict, the verify outcome, what --trim kept. The
// run sequence registers its one with the report before any job
// (report_cart_result) and hands it down; cart/ fills only that object, so
// a run that fails half-way still reports what was gathered.
// A journal entry as the report shows it.
struct JournalNote {
  std::string id;
  std::string kind;  // "fw --erase", "sw"; "damaged"
  std::string device;  // "rom", "save"
  std::int64_t start = 0;
  std::int64_t length = 0;
  std::int64_t blocks = 0;
  std::int64_t finished = 0;
  bool undoing = false;     // an undo (recover --undo) was begun and cut short
  std::int64_t undone = 0;  // the blocks it put back
  std::string recover;  // what wrenlo recover would do, or why it never applies it
};

// Where a save copy came from: its own record, kept beside it
// (cart/save_copy_record.h). The cartridge is as the run that kept it
// identified it.
struct SaveCopyRecord {
  std::uint32_t offset = 0;  // into the save memory
  std::uint32_t length = 0;  // the copy's bytes: whole save blocks
  std::uint32_t backup_type = 0;
  std::string backup;        // the save memory's name ("SRAM256K")
  std::uint32_t rom_size = 0;
  std::uint32_t rom_type = 0;
  std::uint32_t cart_variant = 0;
  bool has_header = false;   // the ROM held a header (0xC0 bytes or more)
  std::string title;         // as the header's lines show them
  std::string game_code;
  std::string maker;
  std::uint32_t version = 0;
  std::uint32_t complement = 0;  // the header's check byte, as stored
  std::string crc32;             // of the copy's bytes, 8 upper-case hex digits
  std::string sha256;            // 64 lower-case hex digits
};

struct CartResult {
  HeaderSource header_source = HeaderSource::none;
  RomHeader header;
  bool header_fixed = false;  // --fix-header sent other bytes than the file's
  HeaderFix header_fix;

  // Data bytes that crossed the cable: read into the file, or sent from it;
  // fv and sv: read from the cartridge and compared.
  std::int64_t bytes = 0;
  bool hashed = false;
  char crc32[9] = {};
  char sha1[41] = {};

  // A dump of the whole ROM, or one with --trim: where its data ends (every
  // byte after it is blank, 0xFF); -1 when not looked at.
  std::int64_t data_end = -1;
  // --trim left bytes out: the fields above are the file's, these the whole dump's.
  bool trimmed = false;
  std::int64_t dump_bytes = 0;
  char dump_crc32[9] = {};
  char dump_sha1[41] = {};

  DatabaseResult database = DatabaseResult::not_asked;
  const char* database_file = nullptr;
  char database_name[512] = {};
  std::int64_t database_size = 0;  // the size of the matching entry (match, prefix_match)
  bool rest_blank = false;         // prefix_match: the bytes after the entry's size are all blank

  VerifyResult verify = VerifyResult::not_done;
  std::int64_t verify_compared = 0;
  std::int64_t verify_differing = 0;
  std::uint32_t first_difference = 0;
  // The runs of differing bytes, first and last address of each, the first
  // SHOWN_DIFFERING_RANGES of them kept.
  std::int64_t differing_ranges = 0;
  std::uint32_t range_first[SHOWN_DIFFERING_RANGES] = {};
  std::uint32_t range_last[SHOWN_DIFFERING_RANGES] = {};
  // Of the differing bytes' bits: 1 on the cartridge and 0 in the data, and
  // 0 on the cartridge and 1 in the data.
  std::int64_t bits_set = 0;
  std::int64_t bits_cleared = 0;

  // The journal: the entry this run wrote (fw --erase, sw), the entries
  // waiting when it started, and the save copy it kept.
  std::vector<JournalNote> journal_waiting;
  JournalNote journal_entry;  // id empty: none written
  bool journal_entry_waits = false;  // still in the journal when the run ended
  std::string save_copy;              // empty: none kept
  SaveCopyRecord save_copy_record;    // of save_copy

  // fr DIR/, sr DIR/: the file the data was put in; empty: none.
  std::string named_file;

  // fr, sr: how many reads of the range completed (2 with --twice); 0: no read.
  int reads = 0;
  // --twice: where the two reads differ. bytes_differing -1: not known
  // (compared by digests of each span; the ranges are then those spans);
  // bits_set: 1 in the second read where the first has 0.
  bool reads_differ = false;
  std::int64_t reads_bytes_differing = -1;
  std::int64_t reads_bits_set = -1;
  std::int64_t reads_bits_cleared = -1;
  std::int64_t reads_ranges = 0;
  std::uint32_t reads_range_first[SHOWN_DIFFERING_RANGES] = {};
  std::uint32_t reads_range_last[SHOWN_DIFFERING_RANGES] = {};
};

// A whole-ROM dump the database proves: an entry of its size, or one of its
// first bytes with nothing but blank flash after them.
inline bool database_proves_dump(const CartResult& result) {
  return result.database == DatabaseResult::match ||
         (result.database == DatabaseResult::prefix_match && result.rest_blank);
}
