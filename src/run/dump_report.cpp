/*
 * Builds the plain-text report of a run and writes it once, at the run's end, whether the run
 * succeeded or failed. dump_report_start arms it and asks the hash stream for its extra digests,
 * dump_report_backend adds a name, and dump_report_end writes the file and settles the exit
 * status. The text is put together only at that end, from the run's report, the cartridge result,
 * the stage account and the digests, so it shows the state in which the run stopped.
 */
#include "run/dump_report.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "run/data_file.h"
#include "run/data_hashes.h"
#include "run/free_name.h"
#include "run/messages.h"
#include "run/outside_text.h"
#include "run/run_failure.h"
#include "run/run_report.h"
#include "run/transfer_stage.h"
#include "run/whole_file.h"

namespace {

bool started = false;
const char* report_path = nullptr;  // nullptr: beside the dump
std::string tool_versions;
// The caller's pointer, not a copy: the text must stay valid until the report is written.
const char* backend_name = nullptr;

// Appends one formatted piece of at most 1023 characters; vsnprintf cuts what is longer, so text
// of open length is better added in several calls.
void add(std::string& text, const char* format, ...) {
  char line[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  text += line;
}

// For %llX, which takes an unsigned value. A negative would print as a huge number (-1 as sixteen
// F digits), so fields that use a negative for "unknown" are tested before they come here.
unsigned long long hex(std::int64_t value) { return static_cast<unsigned long long>(value); }

const char* platform_name() {
#ifdef _WIN32
  return "Windows";
#elif defined(__linux__)
  return "Linux";
#else
  return "POSIX";
#endif
}

const char* stage_word(Stage stage) {
  switch (stage) {
    case Stage::reading: return "read";
    case Stage::rereading: return "read again";
    case Stage::keeping: return "kept before the write";
    case Stage::writing: return "written";
    case Stage::erasing: return "erased";
    case Stage::rewriting: return "erased and written";
    case Stage::verifying: return "read back and compared";
    case Stage::comparing: return "compared";
    case Stage::none: break;
  }
  return "none";
}

void add_cartridge(std::string& text, const RunReport& r) {
  if (!r.identified) {
    text += "Cartridge: not identified\n";
    return;
  }
  add(text, "Cartridge: %s ROM, 0x%llX bytes; save memory %s, 0x%llX bytes; cart variant %u\n", r.rom_kind,
      hex(r.rom_size), r.backup_name != nullptr ? r.backup_name : "none", hex(r.backup_size), r.cart_variant);
}

void add_header(std::string& text, const CartResult& r) {
  if (r.header_source == HeaderSource::none) {
    text += "Header: not read\n";
    return;
  }
  const RomHeader& h = r.header;
  add(text, "Header (%s): title \"%s\", game code \"%s\", maker \"%s\", version %u\n",
      header_source_word(r.header_source), h.title, h.game_code, h.maker, h.version);
  if (h.fixed_byte_ok && h.complement_ok) {
    text += "Header check: OK\n";
  } else {
    add(text, "Header check: fails (fixed byte 0x%02X, %s; complement 0x%02X, 0x%02X expected)\n", h.fixed_byte,
        h.fixed_byte_ok ? "good" : "0x96 expected", h.complement, h.expected_complement);
  }
}

void add_data(std::string& text, const CartResult& r, double seconds) {
  const StageAccount& stage = stage_account();
  if (stage.stage != Stage::none) {
    add(text, "Range: 0x%llX bytes from 0x%llX of the %s (last stage: %s, 0x%llX bytes of it)\n", hex(stage.length),
        hex(stage.start), stage.device == Device::rom ? "ROM" : "save memory", stage_word(stage.stage),
        hex(stage.moved));
  }
  add(text, "Bytes: %lld (0x%llX)\n", static_cast<long long>(r.bytes), hex(r.bytes));
  add(text, "Duration: %.3f s\n", seconds);
  // Both tests matter: no division by zero, and no rate when nothing moved. 1048576 bytes in 2
  // seconds give 512.0 KiB/s.
  if (seconds > 0 && r.bytes > 0) add(text, "Rate: %.1f KiB/s\n", static_cast<double>(r.bytes) / 1024.0 / seconds);
  if (r.reads > 0) {
    if (r.reads == 1) {
      text += "Reads: 1\n";
    } else if (!r.reads_differ) {
      text += "Reads: 2, they agree\n";
    } else if (r.reads_bytes_differing >= 0) {
      add(text, "Reads: 2, they differ in 0x%llX bytes\n", hex(r.reads_bytes_differing));
    } else {
      // A negative reads_bytes_differing means that there is no byte count, so the differing spans
      // are given instead.
      add(text, "Reads: 2, they differ in %lld spans of 0x40000 bytes\n", static_cast<long long>(r.reads_ranges));
    }
  }
  const char* verify = verify_word(r.verify);
  if (verify == nullptr) {
    text += "Verify: not done\n";
  } else {
    add(text, "Verify: %s", verify);
    if (r.verify == VerifyResult::failed)
      add(text, ", 0x%llX of 0x%llX bytes differ, the first at 0x%X", hex(r.verify_differing),
          hex(r.verify_compared), r.first_difference);
    text += "\n";
  }
  if (r.hashed) {
    add(text, "CRC32: %s\n", r.crc32);
    // Empty until hashes_finish has run with the extra digests enabled; the line is then left out
    // rather than printed blank.
    if (stream_md5()[0] != '\0') add(text, "MD5: %s\n", stream_md5());
    add(text, "SHA-1: %s\n", r.sha1);
    if (stream_sha256()[0] != '\0') add(text, "SHA-256: %s\n", stream_sha256());
  }
  if (r.trimmed) add(text, "Whole dump: 0x%llX bytes, CRC32 %s, SHA-1 %s\n", hex(r.dump_bytes), r.dump_crc32, r.dump_sha1);
}

void add_verdicts(std::string& text, const CartResult& r) {
  const char* database = database_word(r.database);
  if (database == nullptr) {
    text += "Database: not asked\n";
  } else {
    // Room for four characters per byte of the name, since escaping can lengthen it.
    char shown[sizeof r.database_name * 4];
    escape_outside_text(r.database_name, std::strlen(r.database_name), true, shown, sizeof shown);
    add(text, "Database: %s", database);
    if (r.database_name[0] != '\0') add(text, " \"%s\"", shown);
    text += "\n";
  }
  if (r.data_end >= 0) add(text, "Data ends at: 0x%llX\n", hex(r.data_end));
  if (!r.named_file.empty()) add(text, "Saved as: %s\n", shown_file_name(r.named_file.c_str()));
}

std::string report_text(int status) {
  const RunReport& r = run_report;
  const CartResult& cart = settled_cart_result();
  // Measured up to the making of this text, so the duration and the rate derived from it cover
  // more than the transfer itself.
  const double seconds = monotonic_seconds() - r.started_seconds;
  std::string text = "wrenlo report\n\n";
  text += tool_versions;
  add(text, "Platform: %s; backend: %s\n", platform_name(), backend_name != nullptr ? backend_name : "none");
  text += "Command:";
  // One call per argument, so the length limit of add applies to each and not to the whole command
  // line.
  for (int i = 0; i < r.argument_count; ++i) add(text, " %s", shown_file_name(r.arguments[i]));
  text += "\n\n";
  add_cartridge(text, r);
  add_header(text, cart);
  text += "\n";
  add_data(text, cart, seconds);
  add_verdicts(text, cart);
  text += "\n";
  if (status == 0) {
    text += "Ended: status 0, ok\n";
  } else {
    // A non-zero status for which no cause was noted is reported as an internal failure.
    const RunFailure cause = run_failure() != RunFailure::none ? run_failure() : RunFailure::internal;
    // Shows the status as the low eight bits: -1 appears as 255.
    add(text, "Ended: status %d, %s\n", status & 0xFF, failure_word(cause));
  }
  return text;
}

}  // namespace

// Call it before hashes_start, which is where the extra digests are enabled. `versions` is copied
// and must not be null; `path` is kept as a pointer, and null puts the report beside the dump.
void dump_report_start(const char* path, const char* versions) {
  started = true;
  report_path = path;
  tool_versions = versions;
  backend_name = nullptr;
  hashes_also_md5_sha256();
}

// Call it after dump_report_start, which clears the name.
void dump_report_backend(const char* name) { backend_name = name; }

// Returns the status the run should end with. For a report beside the dump it must come before
// close_unfinished_data_file, which forgets the folder and the stem.
int dump_report_end(int status) {
  if (!started) return status;
  started = false;  // once, whatever follows
  char chosen[4096];
  const char* path = report_path;
  bool written = false;
  if (path != nullptr) {
    written = write_whole_file(path, report_text(status), false);
  } else {
    char folder[4096];
    char stem[1024];
    // Refused before the cable unless the output names a folder.
    if (!output_folder_and_stem(folder, sizeof folder, stem, sizeof stem)) return status;
    // Takes the stem the dump was placed under: a dump saved as "game (2).gba" asks for "game
    // (2).txt".
    written = write_whole_new_file(FreeName{folder, stem, ".txt", nullptr}, report_text(status), chosen, sizeof chosen);
    path = chosen;
    if (written) say("Report saved as %s.\n", shown_file_name(chosen));
  }
  if (written) {
    run_report.report_file = path;
    return status;
  }
  // Saved before say, which may change errno.
  const int error = errno;
  say("Error: can't write the report %s: %s.\n", shown_file_name(path), system_reason(error));
  // A run that had already failed keeps its own status and cause; only a successful one is turned
  // into a file failure by the lost report.
  if (status != 0) return status;
  note_run_failure(RunFailure::file);
  return 255;
}
