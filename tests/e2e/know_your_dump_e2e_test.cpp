// Knowing what was dumped, end to end: the hash line, the ROM header of a
// dump and of a file, `info`, the dump database, --json, --help and
// --version, with the real binary against the simulator. Hashes and header
// lines are worked out in the test (tests/support/dump_facts).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cartridge_bench.h"
#include "dump_facts.h"

namespace {

using nlohmann::json;

std::string rom_line(unsigned size) {
  char text[64];
  std::snprintf(text, sizeof text, "FLASH ROM SIZE=0x%X\n", size);
  return text;
}

constexpr unsigned ROM_SIZE = 0x40000;
const std::string TITLE = "WRENLO TEST";

// A made-up cartridge image with a good header, and the same with its
// complement broken.
ByteVector good_rom() { return image_with_header(TITLE, "AWRE", "01", 2, ROM_SIZE); }
ByteVector broken_rom() {
  ByteVector rom = good_rom();
  rom[0xBD] ^= 0x5A;
  return rom;
}

// A tiny made-up database: the good image by name, another entry of a
// different size.
std::string database_for(const ByteVector& known) {
  return "<?xml version=\"1.0\"?>\n<datafile>\n  <header><name>Made up</name></header>\n"
         "  <game name=\"Other Game (Europe)\">\n"
         "    <rom name=\"Other Game (Europe).gba\" size=\"4194304\" crc=\"12345678\" "
         "sha1=\"0123456789abcdef0123456789abcdef01234567\"/>\n  </game>\n"
         "  <game name=\"Wrenlo Test &amp; Friends (World)\">\n"
         "    <rom name=\"Wrenlo Test (World).gba\" size=\"" +
         std::to_string(known.size()) + "\" crc=\"" + crc32_of(known) + "\" sha1=\"" + sha1_of(known) +
         "\"/>\n  </game>\n</datafile>\n";
}

void write_text(const std::string& path, const std::string& text) {
  write_file_bytes(path, ByteVector(text.begin(), text.end()));
}

TEST(KnowYourDump, HashAndHeaderOfADump) {
  struct Case {
    ByteVector rom;
    std::string check_line;
  };
  const ByteVector broken = broken_rom();
  char broken_line[160];
  std::snprintf(broken_line, sizeof broken_line,
                "ROM header check fails (complement 0x%02X, 0x%02X expected): this dump is probably not good.\n",
                broken[0xBD], good_rom()[0xBD]);
  const Case cases[] = {{good_rom(), "ROM header check: OK.\n"}, {broken, broken_line}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.check_line);
    CartridgeBench bench;
    write_file_bytes(bench.file("rom.bin"), c.rom);
    ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--loader-resident"})) << bench.sim_errors();
    ProcessResult read = bench.run({"fr", "dump.bin"});
    ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    EXPECT_EQ(read_file_bytes(bench.file("dump.bin")), c.rom);
    const std::string header = "ROM header: title \"WRENLO TEST\", game code \"AWRE\", maker \"01\", version 2.\n";
    EXPECT_EQ(read.out, BANNER_LINE + rom_line(ROM_SIZE) + "0x40000 bytes reading.\n" + std::string(64, 'R') + "\n" +
                            hash_line(c.rom) + header + c.check_line);
    // A failing header is reported, not an error: the bytes are what the cartridge holds.
    EXPECT_EQ(read.exit_status, 0);
    EXPECT_EQ(header_lines(c.rom, DUMP_VERDICT), header + c.check_line);  // the helper the other tests use agrees
  }
}

// fw at offset 0 shows the file's header before writing, and writes all the
// same when the header fails; the hash line is of the bytes sent.
TEST(KnowYourDump, HeaderOfAFileBeforeAWriteAtZero) {
  CartridgeBench bench;
  write_file_bytes(bench.file("rom.bin"), ByteVector(ROM_SIZE, 0xFF));
  const ByteVector image = broken_rom();
  write_file_bytes(bench.file("image.gba"), image);
  ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--loader-resident"})) << bench.sim_errors();
  ProcessResult write = bench.run({"fw", "image.gba", "--no-verify"});
  ProcessResult elsewhere = bench.run({"fw", "image.gba", "0x8000", "0x1000", "--no-verify"});
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  EXPECT_EQ(write.out, BANNER_LINE + rom_line(ROM_SIZE) + header_lines(image, FILE_VERDICT) +
                           "0x40000 bytes writeing.\n" + std::string(16, 'W') + "\n" + hash_line(image));
  EXPECT_NE(write.out.find("this file is probably not a good ROM image"), std::string::npos);
  EXPECT_EQ(write.exit_status, 0);
  // Not at offset 0: no header to check.
  EXPECT_EQ(elsewhere.out, BANNER_LINE + rom_line(ROM_SIZE) + "0x1000 bytes writeing.\nW\n" +
                               hash_line(ByteVector(image.begin(), image.begin() + 0x1000)));
}

TEST(KnowYourDump, InfoWithTheCable) {
  CartridgeBench bench;
  const ByteVector rom = good_rom();
  write_file_bytes(bench.file("rom.bin"), rom);
  ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--backup-type", "3"})) << bench.sim_errors();
  ProcessResult info = bench.run({"INFO"});
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  EXPECT_EQ(info.out, BANNER_LINE + rom_line(ROM_SIZE) + "FLASH512K SIZE=0x10000\n" +
                          header_lines(rom, "this cartridge's ROM is probably not good"));
  EXPECT_EQ(info.exit_status, 0);
  // The loader is uploaded and asked as by every cartridge command, then
  // only the header is read.
  EXPECT_TRUE(booted_or_uploaded(bench.transcript(), 1));
  EXPECT_EQ(loader_commands(bench.transcript(), 1),
            (std::vector<std::string>{"FFFF000C 0 0 0", "FFFF0001 0 0 0", "FFFF0021 0 0 0", "FFFF0012 8000000 C0 0"}));
  EXPECT_FALSE(file_exists(bench.file("dump.bin")));
}

TEST(KnowYourDump, InfoOfAFileWithoutTheCable) {
  TempDir dir;
  const ByteVector rom = broken_rom();
  write_file_bytes(dir.file("game.gba"), rom);
  write_file_bytes(dir.file("short.gba"), ByteVector(0xBF, 0));
  write_file_bytes(dir.file("info"), ByteVector(0x100, 1));  // a program that happens to be called info
  ProcessOptions options;
  options.working_directory = dir.path();
  // No cable and no loader files: nothing of them is needed.
  options.environment = {{"WRENLO_CABLE", dir.file("no-such-socket")}, {"WRENLO_ROOT", dir.file("no-root")}};
  struct Case {
    std::vector<std::string> args;
    std::string printed;
    int status;
  };
  const Case cases[] = {
      {{"info", "game.gba"}, header_lines(rom, FILE_VERDICT), 0},
      {{"info", "short.gba"}, "short.gba file is too short to hold a ROM header: 0xBF bytes, 0xC0 needed.\n", 255},
      {{"info", "missing.gba"}, "Can't open missing.gba file.\n", 255},
      // A program file named info loads as ./info (then finds no cable).
      {{"./info"}, "Error can't found Tarrow USB !!.\n", 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    ProcessResult result = run_wrenlo(c.args, options);
    EXPECT_EQ(result.out, BANNER_LINE + c.printed);
    EXPECT_EQ(result.exit_status, c.status);
  }
  ProcessResult extra = run_wrenlo({"info", "game.gba", "more"}, options);
  EXPECT_EQ(extra.out.substr(0, BANNER_LINE.size() + 40),
            (BANNER_LINE + "Unexpected argument more after the file name.\n").substr(0, BANNER_LINE.size() + 40));
  EXPECT_EQ(extra.exit_status, 255);
}

// A whole-ROM dump looked up in a made-up database: a hit, an entry of the
// same size with other hashes, no entry; a partial read is not looked up.
TEST(KnowYourDump, DatabaseMatch) {
  struct Case {
    ByteVector rom;
    std::vector<std::string> args;
    bool by_setting;  // WRENLO_DAT instead of --dat
    std::string line;
  };
  const ByteVector good = good_rom();
  ByteVector other_size = good;
  other_size.resize(ROM_SIZE * 2, 0xFF);
  const Case cases[] = {
      {good, {"fr", "dump.bin", "--dat", "db.xml"}, false, "Database: matches \"Wrenlo Test & Friends (World)\".\n"},
      {broken_rom(), {"fr", "dump.bin"}, true,
       "Database: same size as \"Wrenlo Test & Friends (World)\" but different hashes: this dump differs from the "
       "known-good one.\n"},
      {other_size, {"fr", "--dat=db.xml", "dump.bin"}, false, "Database: no entry matches this dump.\n"},
      {good, {"fr", "dump.bin", "0", "0x1000", "--dat", "db.xml"}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CartridgeBench bench;
    write_file_bytes(bench.file("rom.bin"), c.rom);
    write_text(bench.file("db.xml"), database_for(good));
    ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--loader-resident"})) << bench.sim_errors();
    ProcessOptions options;
    options.working_directory = bench.path();
    options.environment = {{"WRENLO_ROOT", bench.file("root")}, {"WRENLO_CABLE", bench.sim_socket()}};
    if (c.by_setting) options.environment.push_back({"WRENLO_DAT", bench.file("db.xml")});
    ProcessResult result = run_wrenlo(c.args, options);
    ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    const ByteVector dumped = read_file_bytes(bench.file("dump.bin"));
    ASSERT_FALSE(dumped.empty());
    EXPECT_EQ(result.exit_status, 0);
    const std::string tail = hash_line(dumped) + header_lines(dumped, DUMP_VERDICT) + c.line;
    ASSERT_GE(result.out.size(), tail.size()) << result.out;
    EXPECT_EQ(result.out.substr(result.out.size() - tail.size()), tail);
    if (c.line.empty()) {
      EXPECT_EQ(result.out.find("Database"), std::string::npos) << result.out;
    }
  }
}

// A database that cannot be opened ends the run before anything is read;
// one that cannot be parsed ends it after the dump, which is kept.
TEST(KnowYourDump, DatabaseThatCannotBeUsed) {
  CartridgeBench bench;
  const ByteVector rom = good_rom();
  write_file_bytes(bench.file("rom.bin"), rom);
  write_text(bench.file("broken.xml"), "<datafile><game name=\"x\"><rom size=\"1\"></datafile>\n");
  ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--loader-resident"})) << bench.sim_errors();
  ProcessResult missing = bench.run({"fr", "dump.bin", "--dat", "none.xml"});
  ProcessResult broken = bench.run({"fr", "dump.bin", "--dat", "broken.xml"});
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  EXPECT_EQ(missing.out, BANNER_LINE + rom_line(ROM_SIZE) + "Can't open none.xml file.\n");
  EXPECT_EQ(missing.exit_status, 255);
  EXPECT_EQ(loader_commands(bench.transcript(), 1), std::vector<std::string>{"FFFF0021 0 0 0"});
  const std::string tail = "Error: can't read the dump database broken.xml: mismatched tag at line 1.\n";
  ASSERT_GE(broken.out.size(), tail.size());
  EXPECT_EQ(broken.out.substr(broken.out.size() - tail.size()), tail);
  EXPECT_EQ(broken.exit_status, 255);
  EXPECT_EQ(read_file_bytes(bench.file("dump.bin")), rom);
}

json parse_report(const ProcessResult& result) {
  json report = json::parse(result.out, nullptr, false);
  EXPECT_FALSE(report.is_discarded()) << result.out;
  // One object, one line, nothing else on standard output.
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
  return report;
}

TEST(KnowYourDump, JsonReportOfASuccess) {
  CartridgeBench bench;
  const ByteVector rom = good_rom();
  write_file_bytes(bench.file("rom.bin"), rom);
  write_text(bench.file("db.xml"), database_for(rom));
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
  EXPECT_EQ(report["cartridge"]["rom_size"], ROM_SIZE);
  EXPECT_EQ(report["cartridge"]["backup_type"], "SRAM256K");
  EXPECT_EQ(report["cartridge"]["backup_size"], 0x8000);
  EXPECT_EQ(report["cartridge"]["cart_variant"], 0);
  EXPECT_EQ(report["header"]["source"], "dump");
  EXPECT_EQ(report["header"]["title"], TITLE);
  EXPECT_EQ(report["header"]["game_code"], "AWRE");
  EXPECT_EQ(report["header"]["maker"], "01");
  EXPECT_EQ(report["header"]["version"], 2);
  EXPECT_EQ(report["header"]["fixed_byte"], 0x96);
  EXPECT_EQ(report["header"]["fixed_byte_ok"], true);
  EXPECT_EQ(report["header"]["complement"], rom[0xBD]);
  EXPECT_EQ(report["header"]["complement_ok"], true);
  EXPECT_EQ(report["header"]["ok"], true);
  EXPECT_EQ(report["bytes"], ROM_SIZE);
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

TEST(KnowYourDump, JsonReportOfFailures) {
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
  EXPECT_EQ(report["bytes"], 0x1000);
  EXPECT_TRUE(report["header"].is_null());  // not at offset 0
  EXPECT_NE(unerased.err.find("Verify failed at"), std::string::npos);

  for (const ProcessResult* result : {&usage, &both_on_stdout, &unknown_option, &program_erase}) {
    report = parse_report(*result);
    EXPECT_EQ(result->exit_status, 255);
    EXPECT_EQ(report["ok"], false);
    EXPECT_EQ(report["error"], "usage");
    EXPECT_TRUE(report["cartridge"].is_null());
    EXPECT_TRUE(report["crc32"].is_null());
  }
  EXPECT_EQ(parse_report(usage)["command"], "fr");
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

TEST(KnowYourDump, HelpAndVersion) {
  TempDir dir;
  ProcessOptions options;
  options.working_directory = dir.path();
  // Asked for anywhere before "--": shown in place of whatever else the line
  // holds, a usage error or --json too.
  const std::vector<std::string> asked_for_help[] = {
      {"fr", "--help"}, {"fr", "-h"}, {"--bogus", "--help"}, {"fr", "out.bin", "0", "-2", "--json", "-h"},
      {"game.gba", "5", "--erase", "--help"}};
  for (const std::vector<std::string>& asked : asked_for_help) {
    SCOPED_TRACE(::testing::PrintToString(asked));
    ProcessResult help = run_wrenlo(asked, options);
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.err, "");
    const std::string usage_head = BANNER_LINE + "FLASH READ ------- wrenlo fr file_name [start_offset len(?? ??k ??m)]\n";
    EXPECT_EQ(help.out.substr(0, usage_head.size()), usage_head);
    EXPECT_EQ(help.out.find("\"status\""), std::string::npos) << "no report with the help";
    for (const char* part : {"RTC LOAD & GO ---- wrenlo rtc rtc_pgm_file\n", "wrenlo info [file_name]",
                                    "  --no-verify ", "  --erase ", "  --json ", "  --dat FILE ", "  --help ",
                                    "  --version ", "  WRENLO_CABLE ", "  WRENLO_USB ", "  WRENLO_ROOT ", "  WRENLO_DAT "})
      EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
  // After "--" it is a file name like any other: fr goes on to its loader files.
  ProcessOptions no_loader = options;
  no_loader.environment = {{"WRENLO_ROOT", dir.file("no-root")}};
  ProcessResult file_named_help = run_wrenlo({"fr", "--", "--help"}, no_loader);
  EXPECT_EQ(file_named_help.exit_status, 255);
  EXPECT_EQ(file_named_help.out, BANNER_LINE + "Can't open fwlib.bin file.\n");

  ProcessResult after_a_problem = run_wrenlo({"--timeout", "0", "--version"}, options);
  EXPECT_EQ(after_a_problem.exit_status, 0);
  EXPECT_EQ(after_a_problem.out.substr(0, BANNER_LINE.size() + 7), BANNER_LINE + "wrenlo ");
  ProcessResult version = run_wrenlo({"--version"}, options);
  EXPECT_EQ(version.exit_status, 0);
  for (const std::string& part : {BANNER_LINE + "wrenlo " + WRENLO_EXPECTED_VERSION + "\n", std::string("\nlibusb "),
                                  std::string("\nlibgcrypt 1."), std::string("\nexpat 2."),
                                  std::string("\nnlohmann-json 3.")})
    EXPECT_NE(version.out.find(part), std::string::npos) << part << version.out;
}

}  // namespace
