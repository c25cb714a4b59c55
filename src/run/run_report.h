// What one run did, gathered as it goes, for the report --json prints at
// its end (src/run/run_report_json.cpp). The steps fill the fields they
// know; a field nobody filled stays at "not known" and shows as null.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run/cart_result.h"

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
  // A save copy with its record (check "save_copy"), and the command that
  // puts it back.
  bool has_save_copy = false;
  SaveCopyRecord save_copy;
  std::string restore;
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

  // The cartridge results, read when the report is written; nullptr: none.
  CartResult* cart = nullptr;

  std::vector<DoctorCheck> checks;  // `wrenlo doctor` only

  std::string report_file;  // --report: the text report written; empty: none
};

extern RunReport run_report;

// The words the reports use for these results; nullptr for the first
// value (not known, not asked, not done).
const char* header_source_word(HeaderSource source);
const char* database_word(DatabaseResult result);
const char* verify_word(VerifyResult result);

// Starts a fresh report: the clock and the positional arguments.
void start_run_report(int argc, char** argv);

// The results the report shows, on success and failure alike; the object
// must outlive the run (the run sequence's).
void report_cart_result(CartResult* result);

// The registered results as the reports show them: a run that failed after
// data moved (a verify that differs, a link that went) still has the
// digests of what moved, finished into the results once. Both the --json
// and the --report text read them through here.
const CartResult& settled_cart_result();

// Seconds on a monotonic clock.
double monotonic_seconds();

// With --json: the report as one JSON object on standard output, after the
// messages were flushed. Called once, where the run ends.
void write_run_report(int status);
