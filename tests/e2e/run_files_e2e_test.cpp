// The files of one run never land on one another: an output (the file of
// fr or sr, the trace) that is a file the run reads, by any name that leads
// there, or that lies in the state directory, is refused before anything is
// opened; a comparison of no bytes is no "Verify OK."; names are taken
// exactly as typed. The real binary against the simulator.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "cartridge_bench.h"
#include "dump_facts.h"

namespace {

const std::string LOADER = "root/agb/devkitadv/wramloader/fwlib.bin";
const std::string SECOND_LOADER = "root/agb/devkitadv/fwbulib_hs/fwlib.bin";

std::string output_refused(const std::string& output, const std::string& what, const std::string& other) {
  return "The output file " + output + " is the " + what + " file " + other + ": give the output a file of its own.\n" +
         USAGE_TEXT;
}

std::string trace_refused(const std::string& what, const std::string& name) {
  return "Option --trace names the " + what + " file " + name + ": give the trace a file of its own.\n" + USAGE_TEXT;
}

TEST(RunFiles, OutputThatIsAFileOfTheRunIsRefusedBeforeAnythingIsOpened) {
  CartridgeBench bench;
  const std::string state = bench.state_dir();
  struct Case {
    std::vector<std::string> args;
    std::string said;  // after the banner
  };
  const std::string loader = bench.file(LOADER);
  const Case cases[] = {
      {{"fr", "gba.dat", "--dat", "gba.dat"}, output_refused("gba.dat", "database", "gba.dat")},
      {{"fr", "link.dat", "--dat", "gba.dat"}, output_refused("link.dat", "database", "gba.dat")},
      {{"fr", "hard.dat", "--dat", "./gba.dat"}, output_refused("hard.dat", "database", "./gba.dat")},
      {{"fr", LOADER, "0", "0x100"}, output_refused(LOADER, "loader", loader)},
      {{"sr", "root/agb/../agb/devkitadv/fwbulib_hs/fwlib.bin"},
       output_refused("root/agb/../agb/devkitadv/fwbulib_hs/fwlib.bin", "loader", bench.file(SECOND_LOADER))},
      // Not there yet: the names are compared once made absolute and normal.
      {{"fr", "o.bin", "0", "16", "--trace", "./o.bin"}, trace_refused("output", "o.bin")},
      {{"fr", "o.bin", "0", "16", "--trace", "d/../o.bin"}, trace_refused("output", "o.bin")},
      {{"fr", "o.bin", "0", "16", "--trace", bench.file("o.bin")}, trace_refused("output", "o.bin")},
      {{"fr", "x.bin", "--trace", SECOND_LOADER}, trace_refused("loader", bench.file(SECOND_LOADER))},
      // The state directory holds what runs leave for recovery.
      {{"fr", "state/wrenlo/dump.bin"},
       "The output file state/wrenlo/dump.bin lies in the state directory " + state +
           ", which holds what runs leave for recovery: give it a file elsewhere.\n" + USAGE_TEXT},
      {{"sr", "save.bin", "--trace", "state/wrenlo/../wrenlo/t.txt"},
       "The trace file state/wrenlo/../wrenlo/t.txt lies in the state directory " + state +
           ", which holds what runs leave for recovery: give it a file elsewhere.\n" + USAGE_TEXT},
  };
  const ByteVector database = {'<', 'd', '/', '>'};
  write_file_bytes(bench.file("gba.dat"), database);
  ASSERT_EQ(symlink("gba.dat", bench.file("link.dat").c_str()), 0);
  ASSERT_EQ(link(bench.file("gba.dat").c_str(), bench.file("hard.dat").c_str()), 0);
  ASSERT_EQ(mkdir(bench.file("d").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(bench.file("state").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
  const ByteVector loaders[] = {read_file_bytes(bench.file(LOADER)), read_file_bytes(bench.file(SECOND_LOADER))};
  ASSERT_TRUE(bench.start_sim({"--rom-size", "0x2000", "--loader-resident"})) << bench.sim_errors();
  const std::vector<std::string> before = list_directory(bench.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ProcessResult result = bench.run(c.args);
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_EQ(result.out, BANNER_LINE + c.said);
    EXPECT_EQ(read_file_bytes(bench.file("gba.dat")), database);
    EXPECT_EQ(read_file_bytes(bench.file(LOADER)), loaders[0]);
    EXPECT_EQ(read_file_bytes(bench.file(SECOND_LOADER)), loaders[1]);
    EXPECT_EQ(list_directory(bench.path()), before);
    EXPECT_TRUE(list_directory(state).empty());
  }
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  // Not one of them reached the cable.
  EXPECT_TRUE(bench.transcript().empty());
}

// An empty file (or a length of 0) verifies against anything: refused
// before the cable, status 255, cause "refused".
TEST(RunFiles, ComparisonOfNoBytesIsAFailure) {
  CartridgeBench bench;
  write_file_bytes(bench.file("empty.bin"), {});
  write_file_bytes(bench.file("ten.bin"), pattern_of(10, 3));
  ASSERT_TRUE(bench.start_sim({"--rom-size", "0x2000", "--backup-type", "1", "--loader-resident"}))
      << bench.sim_errors();
  const struct {
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {{"fv", "empty.bin"}, "empty.bin file is empty: there is nothing to compare.\n"},
      {{"sv", "empty.bin", "0", "0x1000"}, "empty.bin file is empty: there is nothing to compare.\n"},
      {{"fv", "/dev/null"}, "/dev/null file is empty: there is nothing to compare.\n"},
      {{"sv", "ten.bin", "0", "0"}, "A length of 0 compares no byte: there is nothing to compare.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    ProcessResult result = bench.run(args);
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_EQ(result.err, BANNER_LINE + c.said);
    EXPECT_NE(result.out.find("\"error\":\"refused\""), std::string::npos) << result.out;
  }
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  EXPECT_TRUE(bench.transcript().empty());
}

// Linux makes every name as typed: the names Windows would change or take
// for a device are files here, and the file of the nearby name is left alone.
TEST(RunFiles, NamesAreTakenExactly) {
  CartridgeBench bench;
  const ByteVector rom = pattern_of(0x2000, 7);
  write_file_bytes(bench.file("rom.bin"), rom);
  write_file_bytes(bench.file("trail"), {'k'});
  write_file_bytes(bench.file("sp"), {'k'});
  ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--loader-resident"})) << bench.sim_errors();
  for (const std::string name : {"trail.", "trail...", "sp ", "sp. .", "a<b.bin", "a|b.bin", "a*b.bin", "a\"b.bin",
                                 "a?b.bin", "nul.txt", "com1.txt", "AUX", "COM1", "C:x.bin"}) {
    SCOPED_TRACE(name);
    ProcessResult result = bench.run({"fr", name, "0", "0x100"});
    EXPECT_EQ(result.exit_status, 0) << result.out;
    EXPECT_EQ(read_file_bytes(bench.file(name)), slice(rom, 0, 0x100));
  }
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  EXPECT_EQ(read_file_bytes(bench.file("trail")), ByteVector{'k'});
  EXPECT_EQ(read_file_bytes(bench.file("sp")), ByteVector{'k'});
}

}  // namespace
