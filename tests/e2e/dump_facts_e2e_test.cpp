// Knowing what was dumped, end to end: the hash line, the ROM header of a
// dump and of a file, `info` and the dump database, with the real binary
// against the simulator. Hashes and header lines are worked out in the test
// (tests/support/dump_facts).
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "cartridge_bench.h"
#include "dump_facts.h"

namespace {

std::string rom_line(unsigned size) {
  char text[64];
  std::snprintf(text, sizeof text, "FLASH ROM SIZE=0x%X\n", size);
  return text;
}

// The made-up cartridge image with its complement broken.
ByteVector broken_rom() {
  ByteVector rom = made_up_rom();
  rom[0xBD] ^= 0x5A;
  return rom;
}

void write_text(const std::string& path, const std::string& text) {
  write_file_bytes(path, ByteVector(text.begin(), text.end()));
}

TEST(DumpFacts, HashAndHeaderOfADump) {
  struct Case {
    ByteVector rom;
    std::string check_line;
  };
  const ByteVector broken = broken_rom();
  char broken_line[160];
  std::snprintf(broken_line, sizeof broken_line,
                "ROM header check fails (complement 0x%02X, 0x%02X expected): this dump is probably not good.\n",
                broken[0xBD], made_up_rom()[0xBD]);
  const Case cases[] = {{made_up_rom(), "ROM header check: OK.\n"}, {broken, broken_line}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.check_line);
    CartridgeBench bench;
    write_file_bytes(bench.file("rom.bin"), c.rom);
    ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--loader-resident"})) << bench.sim_errors();
    ProcessResult read = bench.run({"fr", "dump.bin"});
    ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    EXPECT_EQ(read_file_bytes(bench.file("dump.bin")), c.rom);
    const std::string header = "ROM header: title \"WRENLO TEST\", game code \"AWRE\", maker \"01\", version 2.\n";
    EXPECT_EQ(read.out, BANNER_LINE + rom_line(MADE_UP_ROM_SIZE) + "0x40000 bytes reading.\n" + std::string(64, 'R') + "\n" +
                            hash_line(c.rom) + header + c.check_line);
    // A failing header is reported, not an error: the bytes are what the cartridge holds.
    EXPECT_EQ(read.exit_status, 0);
    EXPECT_EQ(header_lines(c.rom, DUMP_VERDICT), header + c.check_line);  // the helper the other tests use agrees
  }
}

// fw at offset 0 shows the file's header before writing, and writes all the
// same when the header fails; the hash line is of the bytes sent.
TEST(DumpFacts, HeaderOfAFileBeforeAWriteAtZero) {
  CartridgeBench bench;
  write_file_bytes(bench.file("rom.bin"), ByteVector(MADE_UP_ROM_SIZE, 0xFF));
  const ByteVector image = broken_rom();
  write_file_bytes(bench.file("image.gba"), image);
  ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--loader-resident"})) << bench.sim_errors();
  ProcessResult write = bench.run({"fw", "image.gba", "--no-verify"});
  ProcessResult elsewhere = bench.run({"fw", "image.gba", "0x8000", "0x1000", "--no-verify"});
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  EXPECT_EQ(write.out, BANNER_LINE + rom_line(MADE_UP_ROM_SIZE) + write_header_lines(image) +
                           "0x40000 bytes writeing.\n" + std::string(16, 'W') + "\n" + hash_line(image));
  EXPECT_NE(write.out.find("this file is probably not a good ROM image"), std::string::npos);
  EXPECT_EQ(write.exit_status, 0);
  // Not at offset 0: no header to check.
  EXPECT_EQ(elsewhere.out, BANNER_LINE + rom_line(MADE_UP_ROM_SIZE) + "0x1000 bytes writeing.\nW\n" +
                               hash_line(ByteVector(image.begin(), image.begin() + 0x1000)));
}

TEST(DumpFacts, InfoWithTheCable) {
  CartridgeBench bench;
  const ByteVector rom = made_up_rom();
  write_file_bytes(bench.file("rom.bin"), rom);
  ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--backup-type", "3"})) << bench.sim_errors();
  ProcessResult info = bench.run({"INFO"});
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  EXPECT_EQ(info.out, BANNER_LINE + rom_line(MADE_UP_ROM_SIZE) + "FLASH512K SIZE=0x10000\n" +
                          header_lines(rom, "this cartridge's ROM is probably not good"));
  EXPECT_EQ(info.exit_status, 0);
  // The loader is uploaded and asked as by every cartridge command, then
  // only the header is read.
  EXPECT_TRUE(booted_or_uploaded(bench.transcript(), 1));
  EXPECT_EQ(loader_commands(bench.transcript(), 1),
            (std::vector<std::string>{"FFFF000C 0 0 0", "FFFF0001 0 0 0", "FFFF0021 0 0 0", "FFFF0012 8000000 C0 0"}));
  EXPECT_FALSE(file_exists(bench.file("dump.bin")));
}

TEST(DumpFacts, InfoOfAFileWithoutTheCable) {
  TempDir dir;
  const ByteVector rom = broken_rom();
  write_file_bytes(dir.file("game.gba"), rom);
  write_file_bytes(dir.file("short.gba"), ByteVector(0xBF, 0));
  write_file_bytes(dir.file("info"), ByteVector(0x100, 1));  // a program that happens to be called info
  write_file_bytes(dir.file("fv"), ByteVector(0x100, 1));    // and one called fv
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
      // fv is the command, which needs the loader files (none here); ./fv is the program.
      {{"fv", "game.gba"}, "Can't open fwlib.bin file.\n", 255},
      {{"./fv"}, "Error can't found Tarrow USB !!.\n", 255},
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
// same size with other hashes, the known image at the start of a larger
// dump; a partial read is not looked up.
// An entry with neither CRC32 nor SHA-1 (MD5 only) has nothing to match by:
// only its size is said to match. Its name shows as the database has it,
// but for the characters that would turn the line around.
TEST(DumpFacts, DatabaseMatch) {
  struct Case {
    ByteVector rom;
    std::vector<std::string> args;
    bool by_setting;  // WRENLO_DAT instead of --dat
    std::string line;
    std::string database;  // empty: made_up_database(good)
  };
  const ByteVector good = made_up_rom();
  ByteVector other_size = good;
  other_size.resize(MADE_UP_ROM_SIZE * 2, 0xFF);
  const std::string md5_only = "<?xml version=\"1.0\"?>\n<datafile>\n  <game name=\"Only MD5 \xE2\x80\xAE日本 (World)\">\n"
                               "    <rom name=\"Only MD5 (World).gba\" size=\"" +
                               std::to_string(good.size()) +
                               "\" md5=\"0123456789abcdef0123456789abcdef\"/>\n  </game>\n</datafile>\n";
  // Entries of the dump's size, each with only some of the hashes.
  const auto entries = [&good](const std::vector<std::pair<std::string, std::string>>& games) {
    std::string text = "<?xml version=\"1.0\"?>\n<datafile>\n";
    for (const auto& [name, hashes] : games) {
      text += "  <game name=\"" + name + "\">\n    <rom name=\"" + name + ".gba\" size=\"" +
              std::to_string(good.size()) + "\" " + hashes + "/>\n  </game>\n";
    }
    return text + "</datafile>\n";
  };
  // An MD5 alone is no hash the dump is checked by: it neither matches nor
  // hides the entry whose hashes differ.
  const std::string md5_and_wrong =
      entries({{"MD5 Only (World)", "md5=\"0123456789abcdef0123456789abcdef\""},
               {"Wrong Hashes (World)", "crc=\"" + crc32_of(broken_rom()) + "\" sha1=\"" + sha1_of(broken_rom()) + "\""}});
  const std::string crc_only = entries({{"MD5 Only (World)", "md5=\"0123456789abcdef0123456789abcdef\""},
                                        {"CRC Only (World)", "crc=\"" + crc32_of(good) + "\""}});
  // Every hash an entry gives must hold, not just one of them.
  const std::string wrong_sha1 =
      entries({{"Wrong SHA-1 (World)", "crc=\"" + crc32_of(good) + "\" sha1=\"" + sha1_of(broken_rom()) + "\""}});
  const Case cases[] = {
      {good, {"fr", "dump.bin", "--dat", "db.xml"}, false, "Database: matches \"Wrenlo Test & Friends (World)\".\n", ""},
      {broken_rom(), {"fr", "dump.bin"}, true,
       "Database: same size as \"Wrenlo Test & Friends (World)\" but different hashes: this dump differs from the "
       "known-good one.\n",
       ""},
      // The blank half behind the known image: its first bytes match.
      {other_size, {"fr", "--dat=db.xml", "dump.bin"}, false,
       "The data ends at 0x40000; the 0x40000 bytes after it are blank.\n"
       "Database: the first 0x40000 bytes match \"Wrenlo Test & Friends (World)\"; the rest is blank.\n",
       ""},
      {good, {"fr", "dump.bin", "0", "0x1000", "--dat", "db.xml"}, false, "", ""},
      {good, {"fr", "dump.bin", "--dat", "db.xml"}, false,
       "Database: same size as \"Only MD5 \\xE2\\x80\\xAE日本 (World)\", which gives no hashes: there is nothing to "
       "compare.\n",
       md5_only},
      {good, {"fr", "dump.bin", "--dat", "db.xml"}, false,
       "Database: same size as \"Wrong Hashes (World)\" but different hashes: this dump differs from the known-good "
       "one.\n",
       md5_and_wrong},
      {good, {"fr", "dump.bin", "--dat", "db.xml"}, false, "Database: matches \"CRC Only (World)\".\n", crc_only},
      {good, {"fr", "dump.bin", "--dat", "db.xml"}, false,
       "Database: same size as \"Wrong SHA-1 (World)\" but different hashes: this dump differs from the known-good "
       "one.\n",
       wrong_sha1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CartridgeBench bench;
    write_file_bytes(bench.file("rom.bin"), c.rom);
    write_text(bench.file("db.xml"), c.database.empty() ? made_up_database(good) : c.database);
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
    // A database line that does not vouch for the whole dump suggests a second read.
    const bool vouched = c.line.empty() || c.line.rfind("Database: matches", 0) == 0 ||
                         c.line.find("; the rest is blank.") != std::string::npos;
    const std::string tail =
        hash_line(dumped) + header_lines(dumped, DUMP_VERDICT) + c.line + (vouched ? "" : READ_TWICE_SUGGESTION);
    ASSERT_GE(result.out.size(), tail.size()) << result.out;
    EXPECT_EQ(result.out.substr(result.out.size() - tail.size()), tail);
    if (c.line.empty()) {
      EXPECT_EQ(result.out.find("Database"), std::string::npos) << result.out;
    }
  }
}

// The database is read once before the dump; what may match is found
// again afterwards where it begins in the file, or, where that cannot be
// told, by reading the file through once more. Either way the answer is the
// same: an entry whose CRC32 is right but whose SHA-1 is not never matches,
// nor hides a right one after it; digests in either case, an entry with
// only one of the two, the second rom of a game, a file in another
// encoding and a name made of an entity of the document's own all match.
// ASCII text as UTF-16LE with its byte-order mark.
std::string utf16le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

TEST(DumpFacts, DatabaseEntriesFoundAgain) {
  const ByteVector good = made_up_rom();
  const std::string size = std::to_string(good.size());
  const std::string crc = crc32_of(good);
  const std::string sha1 = sha1_of(good);
  auto upper = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  };
  auto rom = [&](const std::string& attributes) { return "    <rom name=\"r.gba\" size=\"" + size + "\" " + attributes + "/>\n"; };
  auto game = [](const std::string& name, const std::string& roms) {
    return "  <game name=\"" + name + "\">\n" + roms + "  </game>\n";
  };
  const std::string wrong_sha1 = "0123456789abcdef0123456789abcdef01234567";
  const std::string head = "<?xml version=\"1.0\"?>\n<datafile>\n";
  const std::string tail = "</datafile>\n";
  struct Case {
    const char* what;
    std::string database;
    std::string line;
  };
  const Case cases[] = {
      {"the right CRC32 with a wrong SHA-1 first",
       head + game("Wrong SHA-1 (World)", rom("crc=\"" + crc + "\" sha1=\"" + wrong_sha1 + "\"")) +
           game("Right (World)", rom("crc=\"" + crc + "\" sha1=\"" + sha1 + "\"")) + tail,
       "Database: matches \"Right (World)\".\n"},
      {"only the right CRC32 with a wrong SHA-1",
       head + game("Wrong SHA-1 (World)", rom("crc=\"" + crc + "\" sha1=\"" + wrong_sha1 + "\"")) + tail,
       "Database: same size as \"Wrong SHA-1 (World)\" but different hashes: this dump differs from the known-good "
       "one.\n" + READ_TWICE_SUGGESTION},
      {"upper-case digests", head + game("Upper (World)", rom("crc=\"" + upper(crc) + "\" sha1=\"" + upper(sha1) + "\"")) + tail,
       "Database: matches \"Upper (World)\".\n"},
      {"only a CRC32", head + game("CRC32 Only (World)", rom("crc=\"" + crc + "\"")) + tail,
       "Database: matches \"CRC32 Only (World)\".\n"},
      {"only a SHA-1", head + game("SHA-1 Only (World)", rom("sha1=\"" + sha1 + "\"")) + tail,
       "Database: matches \"SHA-1 Only (World)\".\n"},
      {"the second rom of a game",
       head + game("Two Roms (World)", "    <rom name=\"a.bin\" size=\"16\" crc=\"00000000\"/>\n" +
                                           rom("crc=\"" + crc + "\" sha1=\"" + sha1 + "\"")) + tail,
       "Database: matches \"Two Roms (World)\".\n"},
      // Not read from the middle: the whole file is read through again.
      {"a file in UTF-16",
       utf16le(std::string("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<datafile>\n") +
               game("Sixteen (World)", rom("crc=\"" + crc + "\" sha1=\"" + sha1 + "\"")) + tail),
       "Database: matches \"Sixteen (World)\".\n"},
  };
  CartridgeBench bench;
  write_file_bytes(bench.file("rom.bin"), good);
  ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--loader-resident"})) << bench.sim_errors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(bench.file("db.xml"), c.database);
    const ProcessResult result = bench.run({"fr", "dump.bin", "--dat", "db.xml"});
    EXPECT_EQ(result.exit_status, 0) << result.out;
    const std::string expected = hash_line(good) + header_lines(good, DUMP_VERDICT) + c.line;
    ASSERT_GE(result.out.size(), expected.size()) << result.out;
    EXPECT_EQ(result.out.substr(result.out.size() - expected.size()), expected);
  }
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
}

// A database that cannot be opened, or cannot be parsed, ends the run
// before anything is read: its entries' sizes are needed before the dump.
// A dump already in place is left as it was.
TEST(DumpFacts, DatabaseThatCannotBeUsed) {
  CartridgeBench bench;
  const ByteVector rom = made_up_rom();
  write_file_bytes(bench.file("rom.bin"), rom);
  write_file_bytes(bench.file("dump.bin"), {1, 2, 3});
  write_text(bench.file("broken.xml"), "<datafile><game name=\"x\"><rom size=\"1\"></datafile>\n");
  ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--loader-resident"})) << bench.sim_errors();
  ProcessResult missing = bench.run({"fr", "dump.bin", "--dat", "none.xml"});
  ProcessResult broken = bench.run({"fr", "dump.bin", "--dat", "broken.xml"});
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  EXPECT_EQ(missing.out, BANNER_LINE + rom_line(MADE_UP_ROM_SIZE) + "Can't open none.xml file.\n");
  EXPECT_EQ(broken.out, BANNER_LINE + rom_line(MADE_UP_ROM_SIZE) +
                            "Error: can't read the dump database broken.xml: mismatched tag at line 1.\n");
  for (unsigned connection : {1u, 2u}) {
    EXPECT_EQ(loader_commands(bench.transcript(), connection), std::vector<std::string>{"FFFF0021 0 0 0"});
  }
  EXPECT_EQ(missing.exit_status, 255);
  EXPECT_EQ(broken.exit_status, 255);
  EXPECT_EQ(read_file_bytes(bench.file("dump.bin")), (ByteVector{1, 2, 3}));
}

}  // namespace
