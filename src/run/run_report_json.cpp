// The --json report: one object on standard output when the run ends. The
// fields and the error words are listed in the README; a new failure cause
// shows up here by its failure_word() without this file knowing it.
#define JSON_NOEXCEPTION 1  // the tool uses no exceptions; nothing here can throw them
#include <nlohmann/json.hpp>

#include <cstdio>

#include "run/messages.h"
#include "run/run_failure.h"
#include "run/run_options.h"
#include "run/run_report.h"

// The caller must rule out none first: a JSON string built from a null char pointer is undefined
// behaviour, not a JSON null. header_of, database_of and verify_of each return before they ask for
// the word of the value that has none.
const char* header_source_word(HeaderSource source) {
  switch (source) {
    case HeaderSource::dump: return "dump";
    case HeaderSource::file: return "file";
    case HeaderSource::cartridge: return "cartridge";
    case HeaderSource::none: break;
  }
  return nullptr;
}

const char* database_word(DatabaseResult result) {
  switch (result) {
    case DatabaseResult::match: return "match";
    case DatabaseResult::prefix_match: return "prefix_match";
    case DatabaseResult::no_match: return "no_match";
    case DatabaseResult::same_size: return "same_size";
    case DatabaseResult::size_only: return "size_only";
    case DatabaseResult::not_asked: break;
  }
  return nullptr;
}

const char* verify_word(VerifyResult result) {
  switch (result) {
    case VerifyResult::ok: return "ok";
    case VerifyResult::failed: return "failed";
    case VerifyResult::skipped: return "skipped";
    case VerifyResult::not_done: break;
  }
  return nullptr;
}

namespace {

// Keys in the order written, so the report reads like the run.
using json = nlohmann::ordered_json;

// Null as a whole until the cartridge is identified, so a reader can tell "not known" from a size
// of 0.
json cartridge_of(const RunReport& report) {
  if (!report.identified) return nullptr;
  json backup_type = nullptr;
  if (report.backup_name != nullptr) backup_type = report.backup_name;
  // The rom_type and backup_type keys carry the words from rom_kind and backup_name; the numeric
  // fields that share the keys' names are not written.
  return {{"rom_type", report.rom_kind},
          {"rom_size", report.rom_size},
          {"backup_type", backup_type},
          {"backup_size", report.backup_size},
          {"cart_variant", report.cart_variant}};
}

json header_of(const CartResult& report) {
  // This test also keeps the nullptr of header_source_word out of the object below.
  if (report.header_source == HeaderSource::none) return nullptr;
  const RomHeader& h = report.header;
  // A braced list whose elements are all pairs starting with a string becomes a JSON object; one
  // element of another shape would turn the whole list into an array.
  return {{"source", header_source_word(report.header_source)},
          {"title", h.title},
          {"game_code", h.game_code},
          {"maker", h.maker},
          {"version", h.version},
          {"fixed_byte", h.fixed_byte},
          {"fixed_byte_ok", h.fixed_byte_ok},
          {"complement", h.complement},
          {"expected_complement", h.expected_complement},
          {"complement_ok", h.complement_ok},
          {"ok", h.fixed_byte_ok && h.complement_ok}};
}

json header_fix_of(const CartResult& report) {
  if (!report.header_fixed) return nullptr;
  const HeaderFix& fix = report.header_fix;
  // Each part is null unless it was changed: a fix of the complement alone gives "fixed_byte":
  // null beside a from/to pair for the complement.
  json fixed_byte = nullptr;
  json complement = nullptr;
  if (fix.fixed_byte) fixed_byte = {{"from", fix.fixed_byte_was}, {"to", fix.fixed_byte_sent}};
  if (fix.complement) complement = {{"from", fix.complement_was}, {"to", fix.complement_sent}};
  return {{"fixed_byte", fixed_byte}, {"complement", complement}};
}

json whole_dump_of(const CartResult& report) {
  // These figures come from the dump_ fields and stand beside the top-level bytes, crc32 and sha1,
  // which are written whether or not the dump was trimmed.
  if (!report.trimmed) return nullptr;
  return {{"bytes", report.dump_bytes}, {"crc32", report.dump_crc32}, {"sha1", report.dump_sha1}};
}

json database_of(const CartResult& report) {
  if (report.database == DatabaseResult::not_asked) return nullptr;
  json name = nullptr;
  json size = nullptr;
  json rest_blank = nullptr;
  // How much is shown depends on the result: no_match leaves name, size and rest_blank null,
  // same_size and size_only give just the name, match adds the size, and prefix_match gives all
  // three.
  if (report.database != DatabaseResult::no_match) name = report.database_name;
  if (report.database == DatabaseResult::match || report.database == DatabaseResult::prefix_match)
    size = report.database_size;
  if (report.database == DatabaseResult::prefix_match) rest_blank = report.rest_blank;
  return {{"file", report.database_file},
          {"result", database_word(report.database)},
          {"name", name},
          {"size", size},
          {"rest_blank", rest_blank}};
}

json verify_of(const CartResult& report) {
  if (report.verify == VerifyResult::not_done) return nullptr;
  json first = nullptr;
  // Null unless the comparison failed, so an offset of 0 means that the very first byte differs.
  if (report.verify == VerifyResult::failed) first = report.first_difference;
  json ranges = json::array();
  // The list is capped while differing_ranges below keeps the full count, so it may hold fewer
  // pairs than that count says. A range from 256 to 511 is pushed as the array [256, 511]: two
  // plain numbers do not form an object.
  for (std::int64_t i = 0; i < report.differing_ranges && i < SHOWN_DIFFERING_RANGES; ++i)
    ranges.push_back({report.range_first[i], report.range_last[i]});
  return {{"result", verify_word(report.verify)},
          {"compared", report.verify_compared},
          {"differing", report.verify_differing},
          {"bytes_differing", report.verify_differing},
          {"bits_set", report.bits_set},
          {"bits_cleared", report.bits_cleared},
          {"first_difference", first},
          {"differing_ranges", report.differing_ranges},
          {"first_ranges", ranges}};
}

// Zero is a real count and is kept; a negative one, such as -1, means not known and becomes null.
json count_or_null(std::int64_t count) { return count < 0 ? json(nullptr) : json(count); }

json reads_differ_of(const CartResult& report) {
  // The flag alone decides whether the object appears. The byte and bit counts may still be
  // unknown in it, which is why they pass through count_or_null while the number of ranges does
  // not.
  if (!report.reads_differ) return nullptr;
  json ranges = json::array();
  for (std::int64_t i = 0; i < report.reads_ranges && i < SHOWN_DIFFERING_RANGES; ++i)
    ranges.push_back({report.reads_range_first[i], report.reads_range_last[i]});
  return {{"bytes_differing", count_or_null(report.reads_bytes_differing)},
          {"bits_set", count_or_null(report.reads_bits_set)},
          {"bits_cleared", count_or_null(report.reads_bits_cleared)},
          {"differing_ranges", report.reads_ranges},
          {"first_ranges", ranges}};
}

// Both branches are spelled as json because the conditional operator needs one common type for
// nullptr and a string.
json text_or_null(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

// Where a save copy came from, as its record says.
json save_copy_record_of(const SaveCopyRecord& record) {
  // Only the header turns null when the record has none; the rest of the cartridge object is
  // written either way.
  json header = nullptr;
  if (record.has_header) {
    header = {{"title", record.title}, {"game_code", record.game_code}, {"maker", record.maker},
              {"version", record.version}, {"complement", record.complement}};
  }
  return {{"offset", record.offset},
          {"length", record.length},
          {"backup_type", record.backup_type},
          {"backup", record.backup.empty() ? json(nullptr) : json(record.backup)},
          {"cartridge", {{"rom_size", record.rom_size}, {"rom_type", record.rom_type},
                         {"cart_variant", record.cart_variant}, {"header", header}}},
          {"crc32", record.crc32},
          {"sha256", record.sha256}};
}

json checks_of(const RunReport& report) {
  json checks = json::array();
  for (const DoctorCheck& c : report.checks) {
    json device = nullptr;
    if (c.has_device) {
      // Four hex digits and the terminating zero: a 16-bit id never needs more, and %04x pads a
      // short one, so 171 becomes "00ab".
      char vendor[5], product[5];
      std::snprintf(vendor, sizeof vendor, "%04x", c.vendor_id);
      std::snprintf(product, sizeof product, "%04x", c.product_id);
      device = {{"vendor_id", vendor},
                {"product_id", product},
                {"bus", c.bus},
                {"address", c.address},
                {"may_open", c.may_open < 0 ? json(nullptr) : json(c.may_open == 1)},
                {"named", c.named}};
    }
    // Every check carries the same keys, with null where one does not apply, so a reader need not
    // test whether a key exists.
    checks.push_back({{"check", c.check},
                      {"ok", c.ok},
                      {"subject", c.subject},
                      {"finding", c.finding},
                      {"fix", text_or_null(c.fix)},
                      {"path", text_or_null(c.path)},
                      {"count", c.count < 0 ? json(nullptr) : json(c.count)},
                      {"device", device},
                      {"save_copy", c.has_save_copy ? save_copy_record_of(c.save_copy) : json(nullptr)},
                      {"restore", text_or_null(c.restore)}});
  }
  return checks;
}

json arguments_of(const RunReport& report) {
  json arguments = json::array();
  // The program's own name was already dropped by start_run_report: "wrenlo doctor" gives
  // ["doctor"]. With no arguments the count is 0, the null pointer is not touched and the result
  // is [].
  for (int i = 0; i < report.argument_count; ++i) arguments.push_back(report.arguments[i]);
  return arguments;
}

json journal_note_of(const JournalNote& note) {
  return {{"id", note.id},         {"kind", note.kind},         {"device", note.device.empty() ? json(nullptr) : json(note.device)},
          {"start", note.start},   {"length", note.length},     {"blocks", note.blocks},
          {"finished", note.finished}, {"undoing", note.undoing}, {"undone", note.undone},
          {"recover", note.recover}};
}

json journal_of(const CartResult& report) {
  // The list is an empty array, not null, when nothing waits, and the journal object itself is
  // always present.
  json waiting = json::array();
  for (const JournalNote& note : report.journal_waiting) waiting.push_back(journal_note_of(note));
  json entry = nullptr;
  // An empty id marks that this run has no journal entry of its own. The waiting flag is added
  // afterwards because it is kept beside the note, not in it; entries in the waiting list do not
  // have that key.
  if (!report.journal_entry.id.empty()) {
    entry = journal_note_of(report.journal_entry);
    entry["waiting"] = report.journal_entry_waits;
  }
  // Whether the record is shown hangs on the save_copy name, not on the record: without a name
  // both are null.
  return {{"waiting", waiting}, {"entry", entry},
          {"save_copy", report.save_copy.empty() ? json(nullptr) : json(report.save_copy)},
          {"save_copy_record", report.save_copy.empty() ? json(nullptr) : save_copy_record_of(report.save_copy_record)}};
}

}  // namespace

void write_run_report(int status) {
  if (!run_options.json) return;
  const RunReport& report = run_report;
  // Must come before bytes, crc32, sha1 and hashed are read below: after a failure midway this
  // call may be what fills them in.
  const CartResult& cart = settled_cart_result();
  // The keys come out in the order they are assigned here, so moving a line changes the report's
  // layout.
  json object = json::object();
  object["command"] = report.command != nullptr ? json(report.command) : json(nullptr);
  object["arguments"] = arguments_of(report);
  object["cartridge"] = cartridge_of(report);
  object["header"] = header_of(cart);
  object["header_fix"] = header_fix_of(cart);
  object["bytes"] = cart.bytes;
  object["crc32"] = cart.hashed ? json(cart.crc32) : json(nullptr);
  object["sha1"] = cart.hashed ? json(cart.sha1) : json(nullptr);
  // An end at 0 is a valid answer; only a negative value becomes null.
  object["data_end"] = cart.data_end >= 0 ? json(cart.data_end) : json(nullptr);
  object["whole_dump"] = whole_dump_of(cart);
  object["database"] = database_of(cart);
  object["verify"] = verify_of(cart);
  object["named_file"] = cart.named_file.empty() ? json(nullptr) : json(cart.named_file);
  object["report_file"] = run_report.report_file.empty() ? json(nullptr) : json(run_report.report_file);
  object["reads"] = cart.reads > 0 ? json(cart.reads) : json(nullptr);
  object["reads_differ"] = reads_differ_of(cart);
  // Unlike the keys around it, this one is left out altogether when there are no checks.
  if (!report.checks.empty()) object["checks"] = checks_of(report);
  object["journal"] = journal_of(cart);
  object["duration_seconds"] = monotonic_seconds() - report.started_seconds;
  // The low byte is what the shell sees: -1 becomes 255, while 124 stays 124. The ok field below
  // tests the status before this masking.
  object["status"] = status & 0xFF;
  object["ok"] = status == 0;
  // A failure for which no cause was recorded is reported as "internal", so a failed run always
  // has an error word. A successful run has no error key.
  if (status != 0) object["error"] = failure_word(run_failure() != RunFailure::none ? run_failure() : RunFailure::internal);

  flush_messages();
  // Arguments are whatever bytes were typed: invalid UTF-8 is replaced, not refused.
  const std::string text = object.dump(-1, ' ', false, json::error_handler_t::replace);
  // Written by length and ended by one newline. The dump has no indentation and escapes line
  // breaks inside strings, so the whole report is a single line.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}
