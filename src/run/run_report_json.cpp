// The --json report: one object on standard output when the run ends. The
// fields and the error words are listed in the README; a new failure cause
// shows up here by its failure_word() without this file knowing it.
#define JSON_NOEXCEPTION 1  // the tool uses no exceptions; nothing here can throw them
#include <nlohmann/json.hpp>

#include <cstdio>

#include "run/messages.h"
#include "run/run_exit.h"
#include "run/run_options.h"
#include "run/run_report.h"

namespace {

// Keys in the order written, so the report reads like the run.
using json = nlohmann::ordered_json;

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
    case DatabaseResult::no_match: return "no_match";
    case DatabaseResult::same_size: return "same_size";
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

json cartridge_of(const RunReport& report) {
  if (!report.identified) return nullptr;
  json backup_type = nullptr;
  if (report.backup_name != nullptr) backup_type = report.backup_name;
  return {{"rom_type", report.rom_kind},
          {"rom_size", report.rom_size},
          {"backup_type", backup_type},
          {"backup_size", report.backup_size},
          {"cart_variant", report.cart_variant}};
}

json header_of(const RunReport& report) {
  if (report.header_source == HeaderSource::none) return nullptr;
  const RomHeader& h = report.header;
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

json database_of(const RunReport& report) {
  if (report.database == DatabaseResult::not_asked) return nullptr;
  json name = nullptr;
  if (report.database != DatabaseResult::no_match) name = report.database_name;
  return {{"file", report.database_file}, {"result", database_word(report.database)}, {"name", name}};
}

json verify_of(const RunReport& report) {
  if (report.verify == VerifyResult::not_done) return nullptr;
  json first = nullptr;
  if (report.verify == VerifyResult::failed) first = report.first_difference;
  return {{"result", verify_word(report.verify)},
          {"compared", report.verify_compared},
          {"differing", report.verify_differing},
          {"first_difference", first}};
}

json text_or_null(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

json checks_of(const RunReport& report) {
  json checks = json::array();
  for (const DoctorCheck& c : report.checks) {
    json device = nullptr;
    if (c.has_device) {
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
    checks.push_back({{"check", c.check},
                      {"ok", c.ok},
                      {"subject", c.subject},
                      {"finding", c.finding},
                      {"fix", text_or_null(c.fix)},
                      {"path", text_or_null(c.path)},
                      {"count", c.count < 0 ? json(nullptr) : json(c.count)},
                      {"device", device}});
  }
  return checks;
}

json arguments_of(const RunReport& report) {
  json arguments = json::array();
  for (int i = 0; i < report.argument_count; ++i) arguments.push_back(report.arguments[i]);
  return arguments;
}

}  // namespace

void write_run_report(int status) {
  if (!run_options.json) return;
  const RunReport& report = run_report;
  json object = json::object();
  object["command"] = report.command != nullptr ? json(report.command) : json(nullptr);
  object["arguments"] = arguments_of(report);
  object["cartridge"] = cartridge_of(report);
  object["header"] = header_of(report);
  object["bytes"] = report.bytes;
  object["crc32"] = report.hashed ? json(report.crc32) : json(nullptr);
  object["sha1"] = report.hashed ? json(report.sha1) : json(nullptr);
  object["database"] = database_of(report);
  object["verify"] = verify_of(report);
  if (!report.checks.empty()) object["checks"] = checks_of(report);
  object["duration_seconds"] = monotonic_seconds() - report.started_seconds;
  object["status"] = status & 0xFF;
  object["ok"] = status == 0;
  if (status != 0) object["error"] = failure_word(run_failure() != RunFailure::none ? run_failure() : RunFailure::internal);

  flush_messages();
  // Arguments are whatever bytes were typed: invalid UTF-8 is replaced, not refused.
  const std::string text = object.dump(-1, ' ', false, json::error_handler_t::replace);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}
