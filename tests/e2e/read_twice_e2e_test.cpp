// fr --twice and sr --twice against the simulator's read faults: a bit
// flipped or a byte delivered twice in the second read is found, named by
// address and bits, and nothing is put in place; equal reads give the file
// and reads: 2; into standard output the differing span is named; a stop
// during the second read keeps the previous file; a database match saves
// the second read. The real binary against the simulator.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <string>
#include <vector>

#include "cartridge_bench.h"
#include "dump_facts.h"

namespace {

using nlohmann::json;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const ByteVector OLD_OUTPUT = pattern_of(0x123, 13);
const ByteVector ROM_READ_COMMAND = {0x00, 0x04, 0x12, 0x00, 0xFF, 0xFF};
const std::string CONTACTS = "The reads differ; the cartridge's contacts may be dirty: clean them and read again.\n";

struct Fault {
  const char* name;
  std::vector<std::string> sim_options;
  std::vector<std::string> args;  // after the command's words
  ByteVector (*device)();         // the ROM or the save the simulator holds
  std::string differences;        // what the run must say of them
  std::int64_t bytes, bits_set, bits_cleared;
  std::vector<std::vector<unsigned>> ranges;
};

ByteVector rom_image() { return pattern_of(0x10000, 61); }
ByteVector save_image() { return pattern_of(0x8000, 62); }

// The device's bytes and the options that load them.
std::vector<std::string> sim_with(CartridgeBench& bench, const Fault& f) {
  std::vector<std::string> options = {"--loader-resident"};
  if (f.device == rom_image) {
    write_file_bytes(bench.file("rom.bin"), rom_image());
    options.insert(options.end(), {"--rom", bench.file("rom.bin")});
  } else {
    write_file_bytes(bench.file("save.bin"), save_image());
    options.insert(options.end(), {"--rom-size", "1m", "--backup-type", "1", "--save", bench.file("save.bin")});
  }
  options.insert(options.end(), f.sim_options.begin(), f.sim_options.end());
  return options;
}

TEST(ReadTwice, ASecondReadThatDiffersIsNamedAndNothingIsPutInPlace) {
  const ByteVector rom = rom_image();
  const ByteVector save = save_image();
  // In the second read of each (the first is right).
  const unsigned flipped = rom[0x1234] ^ 0x04;
  char rom_flip[160];
  std::snprintf(rom_flip, sizeof rom_flip, "The two reads differ at 0x1234: first read 0x%02X, second 0x%02X.\n",
                rom[0x1234], flipped);
  const bool bit_was_set = (rom[0x1234] & 0x04) != 0;
  // A byte repeated: 0x1235 to 0x1FFF one place late, within its chunk.
  std::int64_t late = 0;
  for (unsigned at = 0x1235; at <= 0x1FFF; ++at) late += rom[at] != rom[at - 1];
  char save_flip[160];
  std::snprintf(save_flip, sizeof save_flip, "The two reads differ at 0x123: first read 0x%02X, second 0x%02X.\n",
                save[0x123], save[0x123] ^ 0x80);
  const bool save_bit_was_set = (save[0x123] & 0x80) != 0;
  const Fault cases[] = {
      {"fr, a bit flipped", {"--flip-bit", "0x1234:2", "--fault-read", "2"}, {"fr", "out.bin"}, rom_image, rom_flip,
       1, bit_was_set ? 0 : 1, bit_was_set ? 1 : 0, {{0x1234, 0x1234}}},
      {"fr, a byte repeated", {"--repeat-byte", "0x1234", "--fault-read", "2"}, {"fr", "out.bin"}, rom_image,
       "Differing ranges: 0x1235-", late, -1, -1, {}},
      {"sr, a bit flipped", {"--flip-bit", "0x123:7", "--fault-read", "2", "--fault-in-save"}, {"sr", "out.bin"},
       save_image, save_flip, 1, save_bit_was_set ? 0 : 1, save_bit_was_set ? 1 : 0, {{0x123, 0x123}}},
  };
  for (const Fault& c : cases) {
    SCOPED_TRACE(c.name);
    CartridgeBench bench;
    write_file_bytes(bench.file("out.bin"), OLD_OUTPUT);
    ASSERT_TRUE(bench.start_sim(sim_with(bench, c))) << bench.sim_errors();
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--twice", "--json"});
    ProcessResult result = bench.run(args);
    ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    EXPECT_EQ(result.exit_status, 255) << result.err;
    EXPECT_TRUE(contains(result.err, "\nSecond read, to compare with the first:\n")) << result.err;
    EXPECT_TRUE(contains(result.err, c.differences)) << result.err;
    EXPECT_TRUE(contains(result.err, CONTACTS + "out.bin was not written (a previous file of that name is kept).\n"))
        << result.err;
    EXPECT_FALSE(contains(result.err, "The two reads agree.")) << result.err;
    EXPECT_EQ(read_file_bytes(bench.file("out.bin")), OLD_OUTPUT);
    EXPECT_EQ(list_directory(bench.path()).size(), 4u) << "a temporary file was left";

    json report = json::parse(result.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << result.out;
    EXPECT_EQ(report["error"], "reads_differ");
    EXPECT_EQ(report["reads"], 2);
    const json& differ = report["reads_differ"];
    EXPECT_EQ(differ["bytes_differing"], c.bytes);
    if (c.bits_set >= 0) {
      EXPECT_EQ(differ["bits_set"], c.bits_set);
      EXPECT_EQ(differ["bits_cleared"], c.bits_cleared);
      EXPECT_EQ(differ["first_ranges"], json(c.ranges));
    } else {
      EXPECT_EQ(differ["bits_set"].get<std::int64_t>() + differ["bits_cleared"].get<std::int64_t>() > 0, true);
      EXPECT_EQ(differ["first_ranges"][0][0], 0x1235);
    }
  }
}

TEST(ReadTwice, EqualReadsPutTheFileInPlace) {
  const Fault cases[] = {
      {"fr", {}, {"fr", "out.bin"}, rom_image, "", 0, 0, 0, {}},
      {"sr", {}, {"sr", "out.bin"}, save_image, "", 0, 0, 0, {}},
  };
  for (const Fault& c : cases) {
    SCOPED_TRACE(c.name);
    CartridgeBench bench;
    write_file_bytes(bench.file("out.bin"), OLD_OUTPUT);
    ASSERT_TRUE(bench.start_sim(sim_with(bench, c))) << bench.sim_errors();
    ProcessResult plain = bench.run(c.args);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--twice", "--json"});
    ProcessResult result = bench.run(args);
    ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_TRUE(contains(result.err, "\nSecond read, to compare with the first:\n")) << result.err;
    EXPECT_TRUE(contains(result.err, "\nThe two reads agree.\n")) << result.err;
    EXPECT_EQ(read_file_bytes(bench.file("out.bin")), c.device());
    json report = json::parse(result.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << result.out;
    EXPECT_EQ(report["reads"], 2);
    EXPECT_TRUE(report["reads_differ"].is_null());
    // The hashes are the first read's, as without --twice.
    EXPECT_EQ(report["sha1"], sha1_of(c.device()));
    EXPECT_FALSE(contains(plain.out, "Second read"));
  }
}

// Into standard output the first read has gone out: the span of the
// difference is named by the digests, the verdict comes last.
TEST(ReadTwice, IntoStandardOutputTheDifferingSpanIsNamed) {
  CartridgeBench bench;
  const ByteVector rom = pattern_of(0x80000, 63);
  write_file_bytes(bench.file("rom.bin"), rom);
  ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--loader-resident", "--flip-bit", "0x45678:1",
                               "--fault-read", "2"}))
      << bench.sim_errors();
  ProcessResult bad = bench.run({"fr", "-", "--twice"});
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  EXPECT_EQ(bad.exit_status, 255) << bad.err;
  EXPECT_EQ(ByteVector(bad.out.begin(), bad.out.end()), rom);
  EXPECT_TRUE(contains(bad.err, "\nThe two reads differ (compared by a digest of each 0x40000 bytes); the data already "
                                "written to standard output cannot be trusted.\nDiffering ranges: 0x40000-0x7FFFF.\n" +
                                    CONTACTS))
      << bad.err;
  EXPECT_FALSE(contains(bad.err, "was not written")) << bad.err;
}

TEST(ReadTwice, IntoStandardOutputEqualReadsAgree) {
  CartridgeBench bench;
  const ByteVector rom = pattern_of(0x50000, 64);
  write_file_bytes(bench.file("rom.bin"), rom);
  ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--loader-resident"})) << bench.sim_errors();
  ProcessResult good = bench.run({"fr", "-", "--twice"});
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  EXPECT_EQ(good.exit_status, 0) << good.err;
  EXPECT_EQ(ByteVector(good.out.begin(), good.out.end()), rom);
  EXPECT_TRUE(contains(good.err, "\nThe two reads agree.\n")) << good.err;
}

// Ctrl-C while the second read's first command is open: the run stops
// after it, the first read complete and unchecked, the previous file kept;
// the file is named as messages show names, a control character escaped.
TEST(ReadTwice, AStopDuringTheSecondReadKeepsThePreviousFile) {
  const ByteVector rom = pattern_of(0x80000, 65);
  unsigned long frame = 0;
  {
    CartridgeBench clean;
    write_file_bytes(clean.file("rom.bin"), rom);
    ASSERT_TRUE(clean.start_sim({"--rom", clean.file("rom.bin"), "--loader-resident"})) << clean.sim_errors();
    ProcessResult result = clean.run({"fr", "out.bin", "--twice"});
    ASSERT_EQ(clean.stop_sim(), 0) << clean.sim_errors();
    ASSERT_EQ(result.exit_status, 0) << result.out;
    // Two commands of 0x40000 bytes per read: the third opens the second read.
    frame = nth_command_frame(clean.transcript(), 1, ROM_READ_COMMAND, 3);
    ASSERT_GT(frame, 0u);
  }
  const struct {
    std::string name, shown;
  } names[] = {{"out.bin", "out.bin"}, {"out\x1B\nnew.bin", "out\\x1B\\x0Anew.bin"}};
  for (const auto& name : names) {
    SCOPED_TRACE(name.shown);
    CartridgeBench bench;
    write_file_bytes(bench.file("rom.bin"), rom);
    write_file_bytes(bench.file(name.name), OLD_OUTPUT);
    ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--loader-resident", "--interrupt-on-frame",
                                 std::to_string(frame)}))
        << bench.sim_errors();
    ProcessResult result = bench.run({"fr", name.name, "--twice", "--json"});
    ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    EXPECT_EQ(result.signal_number, SIGINT) << result.exit_status;
    EXPECT_TRUE(contains(result.err, "Second read, to compare with the first:\n" + std::string(64, 'R') +
                                         "\nInterrupted during the second read (0x40000 of 0x80000 bytes): the first "
                                         "read was complete but is unchecked; " + name.shown +
                                         " was not written (a previous file of that name is kept).\n"))
        << result.err;
    EXPECT_EQ(read_file_bytes(bench.file(name.name)), OLD_OUTPUT);
    json report = json::parse(result.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << result.out;
    EXPECT_EQ(report["error"], "interrupted");
    EXPECT_EQ(report["reads"], 1);
  }
}

#ifdef WRENLO_TEST_EXPAT
// A whole-ROM dump that the database knows needs no second read; one it
// does not know suggests it.
TEST(ReadTwice, ADatabaseMatchProvesTheDump) {
  const ByteVector known = made_up_rom();
  struct Case {
    const char* name;
    ByteVector rom;
    std::vector<std::string> options;
    std::string said;
    int reads;
  };
  ByteVector unknown = known;
  unknown[0x1000] ^= 0xFF;
  const Case cases[] = {
      {"known, --twice", known, {"--twice"},
       "The dump matches the database: the match proves it, so it is not read a second time.\n", 1},
      {"unknown, --twice", unknown, {"--twice"}, "\nThe two reads agree.\n", 2},
      {"unknown, read once", unknown, {}, READ_TWICE_SUGGESTION, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CartridgeBench bench;
    write_file_bytes(bench.file("rom.bin"), c.rom);
    write_file_bytes(bench.file("db.dat"), [&] {
      const std::string text = made_up_database(known);
      return ByteVector(text.begin(), text.end());
    }());
    ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--loader-resident"})) << bench.sim_errors();
    std::vector<std::string> args = {"fr", "out.gba", "--dat", "db.dat", "--json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProcessResult result = bench.run(args);
    ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_TRUE(contains(result.err, c.said)) << result.err;
    EXPECT_EQ(contains(result.err, "Second read"), c.reads == 2) << result.err;
    EXPECT_EQ(read_file_bytes(bench.file("out.gba")), c.rom);
    json report = json::parse(result.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << result.out;
    EXPECT_EQ(report["reads"], c.reads);
  }
}
#endif

}  // namespace
