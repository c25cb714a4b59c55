// The report of --json, end to end: one line of JSON on standard output
// with what the run found and did, the human text on standard error; for a
// failure, its error word. The real binary against the simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cartridge_bench.h"
#include "dump_facts.h"

namespace {

using nlohmann::json;

json parse_report(const ProcessResult& result) {
  json report = json::parse(result.out, nullptr, false);
  EXPECT_FALSE(report.is_discarded()) << result.out;
  // One object, one line, nothing else on standard output.
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
  return report;
}

TEST(JsonReport, JsonReportOfASuccess) {
  CartridgeBench bench;
  const ByteVector rom = made_up_rom();
  write_file_bytes(bench.file("rom.bin"), rom);
  const std::string database = made_up_database(rom);
  write_file_bytes(bench.file("db.xml"), ByteVector(database.begin(), database.end()));
  ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--backup-type", "1"})) << bench.sim_errors();
  ProcessResult result = bench.run({"--json", "fr", "dump.bin", "--dat", "db.xml"});
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  EXPECT_EQ(result.exit_status, 0);
  // The human text went to standard error, unchanged.
  EXPECT_EQ(result.err.substr(0, BANNER_LINE.size()), BANNER_LINE);
  EXPECT_NE(result.err.find(hash_line(rom)), std::string::npos) << result.err;
  const json report = parse_report(result);
  EXPECT_EQ(report["command"], "fr");
  EXPECT_EQ(report["arguments"], json::array({"fr", "dump.bin"}));
  EXPECT_EQ(report["cartridge"]["rom_type"], "flash");
  EXPECT_EQ(report["cartridge"]["rom_size"], MADE_UP_ROM_SIZE);
  EXPECT_EQ(report["cartridge"]["backup_type"], "SRAM256K");
  EXPECT_EQ(report["cartridge"]["backup_size"], 0x8000);
  EXPECT_EQ(report["cartridge"]["cart_variant"], 0);
  EXPECT_EQ(report["header"]["source"], "dump");
  EXPECT_EQ(report["header"]["title"], MADE_UP_TITLE);
  EXPECT_EQ(report["header"]["game_code"], "AWRE");
  EXPECT_EQ(report["header"]["maker"], "01");
  EXPECT_EQ(report["header"]["version"], 2);
  EXPECT_EQ(report["header"]["fixed_byte"], 0x96);
  EXPECT_EQ(report["header"]["fixed_byte_ok"], true);
  EXPECT_EQ(report["header"]["complement"], rom[0xBD]);
  EXPECT_EQ(report["header"]["complement_ok"], true);
  EXPECT_EQ(report["header"]["ok"], true);
  EXPECT_EQ(report["bytes"], MADE_UP_ROM_SIZE);
  EXPECT_EQ(report["crc32"], crc32_of(rom));
  EXPECT_EQ(report["sha1"], sha1_of(rom));
  EXPECT_EQ(report["database"]["file"], "db.xml");
  EXPECT_EQ(report["database"]["result"], "match");
  EXPECT_EQ(report["database"]["name"], "Wrenlo Test & Friends (World)");
  EXPECT_TRUE(report["verify"].is_null());
  EXPECT_TRUE(report["duration_seconds"].is_number());
  EXPECT_GE(report["duration_seconds"].get<double>(), 0.0);
  EXPECT_EQ(report["status"], 0);
  EXPECT_EQ(report["ok"], true);
  EXPECT_FALSE(report.contains("error"));
}

// A write whose read-back agrees: the verify part of the report has no
// first difference to name (null, never the address 0).
TEST(JsonReport, JsonReportOfAGoodVerify) {
  CartridgeBench bench;
  write_file_bytes(bench.file("rom.bin"), made_up_rom());
  const ByteVector data = pattern_of(0x20000, 73);
  write_file_bytes(bench.file("data.bin"), data);
  ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--loader-resident"})) << bench.sim_errors();
  // One whole erase block (the simulator's 0x20000), so nothing around it is kept.
  ProcessResult result = bench.run({"fw", "--json", "data.bin", "0x20000", "0x20000", "--erase"});
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  EXPECT_EQ(result.exit_status, 0) << result.err;
  const json report = parse_report(result);
  EXPECT_EQ(report["ok"], true);
  EXPECT_EQ(report["verify"]["result"], "ok");
  EXPECT_EQ(report["verify"]["compared"], 0x20000);
  EXPECT_EQ(report["verify"]["differing"], 0);
  EXPECT_TRUE(report["verify"].contains("first_difference"));
  EXPECT_TRUE(report["verify"]["first_difference"].is_null()) << report["verify"];
  EXPECT_EQ(report["sha1"], sha1_of(data));
}

TEST(JsonReport, JsonReportOfFailures) {
  CartridgeBench bench;
  const ByteVector rom = pattern_of(0x10000, 71);
  write_file_bytes(bench.file("rom.bin"), rom);
  const ByteVector data = pattern_of(0x1000, 72);
  write_file_bytes(bench.file("data.bin"), data);
  ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--loader-resident"})) << bench.sim_errors();
  // Over flash that was not erased: the read-back differs.
  ProcessResult unerased = bench.run({"fw", "data.bin", "0x100", "0x1000", "--json"});
  ProcessResult usage = bench.run({"--json", "fr", "out.bin", "4096"});
  ProcessResult both_on_stdout = bench.run({"fr", "-", "--json"});
  // --json counts wherever it stands, after an unknown option too; a
  // cartridge command's option with a program is a usage error like any.
  ProcessResult unknown_option = bench.run({"fr", "x.bin", "--bogus", "--json"});
  ProcessResult program_erase = bench.run({"game.gba", "--erase", "--json"});
  ProcessResult no_file_name = bench.run({"fr", "--json"});  // a command without its file: no file to open
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();

  json report = parse_report(unerased);
  EXPECT_EQ(unerased.exit_status, 255);
  EXPECT_EQ(report["command"], "fw");
  EXPECT_EQ(report["arguments"], json::array({"fw", "data.bin", "0x100", "0x1000"}));
  EXPECT_EQ(report["ok"], false);
  EXPECT_EQ(report["status"], 255);
  EXPECT_EQ(report["error"], "verify_failed");
  EXPECT_EQ(report["verify"]["result"], "failed");
  EXPECT_EQ(report["verify"]["compared"], 0x1000);
  std::size_t first = 0;
  while ((rom[0x100 + first] & data[first]) == data[first]) ++first;
  EXPECT_EQ(report["verify"]["first_difference"], 0x100 + first);
  // The bytes that crossed the cable, with their hashes, though the run failed.
  EXPECT_EQ(report["bytes"], 0x1000);
  EXPECT_EQ(report["crc32"], crc32_of(data));
  EXPECT_EQ(report["sha1"], sha1_of(data));
  EXPECT_TRUE(report["header"].is_null());  // not at offset 0
  EXPECT_NE(unerased.err.find("Verify failed at"), std::string::npos);

  for (const ProcessResult* result : {&usage, &both_on_stdout, &unknown_option, &program_erase, &no_file_name}) {
    report = parse_report(*result);
    EXPECT_EQ(result->exit_status, 255);
    EXPECT_EQ(report["ok"], false);
    EXPECT_EQ(report["error"], "usage");
    EXPECT_TRUE(report["cartridge"].is_null());
    EXPECT_TRUE(report["crc32"].is_null());
  }
  // The command is named whenever its word was read, whatever was refused.
  for (const ProcessResult* result : {&usage, &both_on_stdout, &unknown_option})
    EXPECT_EQ(parse_report(*result)["command"], "fr");
  EXPECT_NE(both_on_stdout.err.find("Option --json needs standard output"), std::string::npos);
  EXPECT_NE(unknown_option.err.find("Unknown option --bogus.\n"), std::string::npos) << unknown_option.err;
  EXPECT_EQ(parse_report(unknown_option)["arguments"], json::array({"fr", "x.bin"}));
  EXPECT_NE(program_erase.err.find("Option --erase applies to fw only.\n"), std::string::npos) << program_erase.err;
  EXPECT_EQ(parse_report(program_erase)["command"], "pgm");

  // No cable at all.
  TempDir dir;
  ProcessOptions options;
  options.working_directory = dir.path();
  options.environment = {{"WRENLO_ROOT", bench.file("root")}, {"WRENLO_CABLE", dir.file("no-such-socket")}};
  ProcessResult no_cable = run_wrenlo({"--json", "sr", "save.bin"}, options);
  report = parse_report(no_cable);
  EXPECT_EQ(no_cable.exit_status, 255);
  EXPECT_EQ(report["error"], "no_cable");
  EXPECT_EQ(report["command"], "sr");
}

}  // namespace
