// Dumps that know where the game ends, end to end: an 8 KiB "game" at the
// start of a 64 KiB flash, blank (0xFF) behind it. Where the data ends,
// the database matched against the dump's first bytes, and --trim. The
// real binary against the simulator; the expected lines and digests are
// worked out here from the bytes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cartridge_bench.h"
#include "dump_facts.h"

namespace {

using nlohmann::json;

constexpr unsigned FLASH_SIZE = 0x10000;
constexpr unsigned GAME_SIZE = 0x2000;

ByteVector game() { return image_with_header("WRENLO TEST", "AWRE", "01", 2, GAME_SIZE); }

// The flash: `data` at its start, blank after it.
ByteVector flash_with(const ByteVector& data) {
  ByteVector flash(FLASH_SIZE, 0xFF);
  std::copy(data.begin(), data.end(), flash.begin());
  return flash;
}

struct Entry {
  std::string name;
  ByteVector bytes;  // its size and digests
  bool good_digests;
};

std::string database_of(const std::vector<Entry>& entries) {
  std::string text = "<?xml version=\"1.0\"?>\n<datafile>\n";
  for (const Entry& entry : entries) {
    const std::string crc = entry.good_digests ? crc32_of(entry.bytes) : "0badf00d";
    const std::string sha1 = entry.good_digests ? sha1_of(entry.bytes) : std::string(40, '7');
    text += "  <game name=\"" + entry.name + "\">\n    <rom name=\"" + entry.name + ".gba\" size=\"" +
            std::to_string(entry.bytes.size()) + "\" crc=\"" + crc + "\" sha1=\"" + sha1 + "\"/>\n  </game>\n";
  }
  return text + "</datafile>\n";
}

void write_text(const std::string& path, const std::string& text) {
  write_file_bytes(path, ByteVector(text.begin(), text.end()));
}

TEST(DumpEnd, DataEndPrefixMatchAndTrim) {
  const ByteVector good = game();
  ByteVector longer = good;  // data that does not end on a power of two
  longer.resize(0x2801, 0x42);
  const ByteVector blank_rest = flash_with(good);
  ByteVector not_blank_rest = blank_rest;
  not_blank_rest[0x8000] = 0x00;
  const ByteVector longer_flash = flash_with(longer);
  ASSERT_EQ(data_end_line(blank_rest), "The data ends at 0x2000; the 0xE000 bytes after it are blank.\n");
  const std::string prefix_line = "Database: the first 0x2000 bytes match \"Game (World)\"; the rest is blank.\n";
  // The game, an entry of another size whose digests differ, one larger
  // than the dump, and one of the flash's size that is not this flash.
  const std::vector<Entry> usual = {{"Game (World)", good, true},
                                    {"Other (Europe)", ByteVector(0x4000, 1), false},
                                    {"Huge (Japan)", ByteVector(0x20000, 2), true},
                                    {"Flash Sized (USA)", ByteVector(FLASH_SIZE, 3), false}};
  struct Case {
    std::string name;
    ByteVector flash;
    std::vector<std::string> args;
    std::vector<Entry> database;
    unsigned file_size;  // what the file keeps of the flash
    std::string lines;   // after the hash line(s) and the header lines
  };
  const Case cases[] = {
      {"prefix match", blank_rest, {"fr", "dump.bin", "--dat", "db.xml"}, usual, FLASH_SIZE,
       data_end_line(blank_rest) + prefix_line},
      {"prefix match, trimmed", blank_rest, {"fr", "dump.bin", "--trim", "--dat", "db.xml"}, usual, GAME_SIZE,
       data_end_line(blank_rest) + prefix_line + "Trimmed to 0x2000 bytes: the 0xE000 blank bytes after them were left out.\n"},
      {"rest not blank", not_blank_rest, {"fr", "dump.bin", "--trim", "--dat", "db.xml"}, usual, FLASH_SIZE,
       data_end_line(not_blank_rest) + "Database: the first 0x2000 bytes match \"Game (World)\"; the rest is not blank.\n" +
           "Not trimmed: the bytes after the first 0x2000 are not blank, so the whole dump is kept.\n" + READ_TWICE_SUGGESTION},
      // No entry matches: the data's end rounded up to a power of two.
      {"no match, trimmed", longer_flash, {"fr", "dump.bin", "--dat", "db.xml", "--trim"}, {usual[1], usual[2]}, 0x4000,
       data_end_line(longer_flash) + "Database: no entry matches this dump.\n" +
           "Trimmed to 0x4000 bytes: the 0xC000 blank bytes after them were left out.\n" + READ_TWICE_SUGGESTION},
      {"trim without a database", blank_rest, {"fr", "--trim", "dump.bin"}, {}, GAME_SIZE,
       data_end_line(blank_rest) + "Trimmed to 0x2000 bytes: the 0xE000 blank bytes after them were left out.\n"},
      {"no database", longer_flash, {"fr", "dump.bin"}, {}, FLASH_SIZE, data_end_line(longer_flash)},
      // An entry as large as the dump wins over the game's, and nothing is cut from it.
      {"whole match", blank_rest, {"fr", "dump.bin", "--trim", "--dat", "db.xml"},
       {{"Game (World)", good, true}, {"Game on Flash (World)", blank_rest, true}}, FLASH_SIZE,
       data_end_line(blank_rest) + "Database: matches \"Game on Flash (World)\".\n" +
           "Not trimmed: the matching entry is as large as the whole dump.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CartridgeBench bench;
    write_file_bytes(bench.file("rom.bin"), c.flash);
    write_text(bench.file("db.xml"), database_of(c.database));
    ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--loader-resident"})) << bench.sim_errors();
    ProcessResult result = bench.run(c.args);
    ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    const ByteVector file = slice(c.flash, 0, c.file_size);
    std::string hashes = hash_line(file);
    if (c.file_size != FLASH_SIZE)
      hashes += "Whole dump, 0x10000 bytes: " + hash_line(c.flash);
    EXPECT_EQ(result.out, BANNER_LINE + "FLASH ROM SIZE=0x10000\n0x10000 bytes reading.\n" + std::string(16, 'R') +
                              "\n" + hashes + header_lines(c.flash, DUMP_VERDICT) + c.lines);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(read_file_bytes(bench.file("dump.bin")), file);
    // One read of the ROM, whatever the database holds.
    EXPECT_EQ(loader_commands(bench.transcript(), 1), (std::vector<std::string>{"FFFF0021 0 0 0", "FFFF0012 8000000 10000 0"}));
  }
}

// The report of a trimmed dump: the file's digests, the whole dump's, where
// the data ends, and the prefix match.
TEST(DumpEnd, ReportOfATrimmedDump) {
  CartridgeBench bench;
  const ByteVector good = game();
  const ByteVector flash = flash_with(good);
  write_file_bytes(bench.file("rom.bin"), flash);
  write_text(bench.file("db.xml"), database_of({{"Game (World)", good, true}}));
  ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--loader-resident"})) << bench.sim_errors();
  ProcessResult trimmed = bench.run({"fr", "dump.bin", "--trim", "--dat", "db.xml", "--json"});
  ProcessResult partial = bench.run({"fr", "part.bin", "0", "0x1000", "--json"});
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  EXPECT_EQ(trimmed.exit_status, 0) << trimmed.err;
  const json report = json::parse(trimmed.out, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << trimmed.out;
  EXPECT_EQ(report["bytes"], GAME_SIZE);
  EXPECT_EQ(report["crc32"], crc32_of(good));
  EXPECT_EQ(report["sha1"], sha1_of(good));
  EXPECT_EQ(report["data_end"], GAME_SIZE);
  EXPECT_EQ(report["whole_dump"], (json{{"bytes", FLASH_SIZE}, {"crc32", crc32_of(flash)}, {"sha1", sha1_of(flash)}}));
  EXPECT_EQ(report["database"]["result"], "prefix_match");
  EXPECT_EQ(report["database"]["name"], "Game (World)");
  EXPECT_EQ(report["database"]["size"], GAME_SIZE);
  EXPECT_EQ(report["database"]["rest_blank"], true);
  // A part of the ROM is not looked at: no data end, nothing trimmed.
  const json part = json::parse(partial.out, nullptr, false);
  ASSERT_FALSE(part.is_discarded()) << partial.out;
  EXPECT_TRUE(part["data_end"].is_null());
  EXPECT_TRUE(part["whole_dump"].is_null());
  EXPECT_EQ(part["sha1"], sha1_of(slice(flash, 0, 0x1000)));
}

}  // namespace
