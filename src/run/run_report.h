// What one run did, gathered as it goes, for the report --json prints at
// its end (src/run/run_report_json.cpp). The steps fill the fields they
// know; a field nobody filled stays at "not known" and shows as null.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
// One check of `wrenlo doctor`: its line is "subject: finding", then
// "; fix" when there is one.
struct DoctorCheck {
  std::string check;  // a stable word: "loader_file", "virtual_cable", "usb_device", ...
  bool ok = false;
  std::string subject;
  std::string finding;
  std::string fix;   // empty: none
  std::string path;  // the file, folder, socket or device looked at; empty: none
  std::int64_t count = -1;  // what the check counts (entries, files); -1: nothing
  // A USB device (check "usb_device").
  bool has_device = false;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::uint8_t bus = 0;
  std::uint8_t address = 0;
  int may_open = -1;  // 1 yes, 0 no, -1 not known
  bool named = false;
};

struct RunReport {
  double started_seconds = 0;  // on a monotonic clock
  // The positional arguments as typed.
  int argument_count = 0;
  char* const* arguments = nullptr;
  const char* command = nullptr;  // "fr", "pgm", ...; nullptr before it is known

  bool identified = false;  // the cartridge fields below hold
  std::uint32_t rom_type = 0;
  const char* rom_kind = "none";  // "none", "mask", "flash"
  std::int64_t rom_size = 0;
  std::uint32_t backup_type = 0;
  const char* backup_name = nullptr;  // nullptr: none or unknown
  std::int64_t backup_size = 0;
  std::uint32_t cart_variant = 0;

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

  std::vector<DoctorCheck> checks;  // `wrenlo doctor` only
};

extern RunReport run_report;

// The words the reports use for these results; nullptr for the first
// value (not known, not asked, not done).
const char* header_source_word(HeaderSource source);
const char* database_word(DatabaseResult result);
const char* verify_word(VerifyResult result);

// Starts a fresh report: the clock and the positional arguments.
void start_run_report(int argc, char** argv);

// A run that failed after data moved (a verify that differs, a link that
// went) still has the digests of what moved: finished into the report once.
void settle_run_hashes();

// Seconds on a monotonic clock.
double monotonic_seconds();

// With --json: the report as one JSON object on standard output, after the
// messages were flushed. Called once, where the run ends.
void write_run_report(int status);
