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

// Where the header shown came from.
enum class HeaderSource { none, dump, file, cartridge };
enum class DatabaseResult { not_asked, match, no_match, same_size };
enum class VerifyResult { not_done, ok, failed, skipped };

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

  std::int64_t bytes = 0;  // data bytes written to the file, or sent from it
  bool hashed = false;
  char crc32[9] = {};
  char sha1[41] = {};

  DatabaseResult database = DatabaseResult::not_asked;
  const char* database_file = nullptr;
  char database_name[512] = {};

  VerifyResult verify = VerifyResult::not_done;
  std::int64_t verify_compared = 0;
  std::int64_t verify_differing = 0;
  std::uint32_t first_difference = 0;

  std::vector<DoctorCheck> checks;  // `wrenlo doctor` only
};

extern RunReport run_report;

// Starts a fresh report: the clock and the positional arguments.
void start_run_report(int argc, char** argv);

// Seconds on a monotonic clock.
double monotonic_seconds();

// With --json: the report as one JSON object on standard output, after the
// messages were flushed. Called once, where the run ends.
void write_run_report(int status);
