#include "cart/dump_check.h"

#include <cstring>

#include "cart/dump_database.h"
#include "cart/rom_header.h"
#include "run/data_file.h"
#include "run/data_hashes.h"
#include "run/messages.h"
#include "run/run_options.h"
#include "run/run_report.h"

namespace {

bool watching = false;
bool keep_header = false;
bool whole_rom = false;
std::uint8_t header_bytes[ROM_HEADER_SIZE];

}  // namespace

void watch_data_begin(bool rom_from_start) {
  watching = true;
  keep_header = rom_from_start;
  whole_rom = false;
  run_report.bytes = 0;
  hashes_start();
}

void watch_data(const std::uint8_t* bytes, std::size_t size) {
  const std::int64_t before = run_report.bytes;
  if (keep_header && before < static_cast<std::int64_t>(ROM_HEADER_SIZE)) {
    const std::size_t wanted = ROM_HEADER_SIZE - static_cast<std::size_t>(before);
    std::memcpy(header_bytes + before, bytes, size < wanted ? size : wanted);
  }
  hashes_add(bytes, size);
  run_report.bytes = before + static_cast<std::int64_t>(size);
}

void watch_whole_rom() {
  whole_rom = true;
  if (run_options.dat_file != nullptr) open_dump_database(run_options.dat_file);
}

void describe_data() {
  if (!watching) return;
  watching = false;
  hashes_finish(run_report.crc32, run_report.sha1);
  run_report.hashed = true;
  start_new_line();
  say("CRC32=%s SHA1=%s\n", run_report.crc32, run_report.sha1);
  if (keep_header && run_report.bytes >= static_cast<std::int64_t>(ROM_HEADER_SIZE))
    show_rom_header(decode_rom_header(header_bytes), HeaderSource::dump);
  if (whole_rom && run_options.dat_file != nullptr)
    match_dump_database(run_report.bytes, run_report.crc32, run_report.sha1);
}

void check_file_header(const RunRequest& request) {
  std::uint8_t bytes[ROM_HEADER_SIZE];
  const std::size_t got = read_data_file(request, bytes, sizeof bytes);
  rewind_data_file(request);
  if (got < sizeof bytes) return;  // too short to be a ROM image: nothing to check
  show_rom_header(decode_rom_header(bytes), HeaderSource::file);
}
