// A comparison that fails says what its bits mean: flash programming only
// clears bits and an erase sets them, so a read-back whose differing bits
// the cartridge holds clear was written over bytes that were not blank,
// and one whose bits the cartridge holds set was a write that did not take.
// fv says which of the file's bytes a write could not put there without an
// erase. The real binary against the simulator, whose write-protected range
// is the write that does not take.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cartridge_bench.h"

namespace {

using nlohmann::json;

const std::string ERASE_HINT =
    "The flash was not erased there: add --erase to erase the blocks the write covers (keeping their other bytes), "
    "or run wrenlo fe first.\n";
const std::string NOT_BLANK =
    "Only bits that the data sets are clear on the cartridge, and programming cannot set bits: those bytes were not "
    "blank (0xFF) before the write.\n";
const std::string DID_NOT_TAKE =
    "The cartridge holds bits set that the data written clears, and programming clears bits: the write did not take "
    "there (a worn or write-protected flash, or a bad contact).\n";
const std::string ERASE_DID_NOT_TAKE =
    "Only bits that the data sets are clear on the cartridge: those bytes were not blank after the erase, so the erase "
    "did not take there (a worn or protected flash, or a bad contact).\n";
const std::string NEEDS_NO_ERASE =
    "Every differing byte only needs bits cleared: wrenlo fw can write the file there without an erase.\n";

std::string bits_line(const char* data, int set, int cleared) {
  return "Differing bits: " + std::to_string(set) + " set on the cartridge where the " + data + " has them clear, " +
         std::to_string(cleared) + " clear where it has them set.\n";
}

json report_of(const ProcessResult& result) {
  json report = json::parse(result.out, nullptr, false);
  EXPECT_FALSE(report.is_discarded()) << result.out;
  return report;
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string explanation;  // the lines from "Verify failed" on
  int bytes_differing;
  int bits_set;
  int bits_cleared;
};

// A blank ROM but for 0x2000 (0x0F 0x00 0xFF 0x33) and 0x4010..0x401F
// (0x00); 0x4000..0x401F is write-protected. The data is 0x10 bytes of 0xF0.
TEST(VerifyExplanations, ReadBackAndComparisonSayWhatTheBitsMean) {
  CartridgeBench bench;
  ByteVector rom(0x10000, 0xFF);
  rom[0x2000] = 0x0F;
  rom[0x2001] = 0x00;
  rom[0x2003] = 0x33;
  for (unsigned at = 0x4010; at < 0x4020; ++at) rom[at] = 0x00;
  write_file_bytes(bench.file("rom.bin"), rom);
  write_file_bytes(bench.file("f0.bin"), ByteVector(0x10, 0xF0));
  ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--erase-block", "0x1000", "--write-protect",
                               "0x4000:0x20", "--loader-resident"}))
      << bench.sim_errors();

  // In order: each run leaves the ROM as the next one expects it.
  const Case cases[] = {
      // 0xF0 against 0x0F 0x00 0xFF 0x33 and twelve 0xFF: the first, second
      // and fourth bytes hold clear bits the file sets.
      {"fv over bytes that are not blank",
       {"fv", "f0.bin", "0x2000", "0x10"},
       1,
       "\nVerify failed at 0x2000: file 0xF0, cartridge 0x0F.\n0x10 of 0x10 bytes differ.\n"
       "Differing ranges: 0x2000-0x200F.\n" +
           bits_line("file", 4 + 4 + 2 + 12 * 4, 4 + 4 + 2) +
           "0x3 of the differing bytes, the first at 0x2000, need bits set that the cartridge holds clear: programming "
           "cannot set bits, so writing the file there needs an erase first (wrenlo fw --erase).\n",
       16, 58, 10},
      {"fv over blank bytes",
       {"fv", "f0.bin", "0x3000", "0x10"},
       1,
       "\nVerify failed at 0x3000: file 0xF0, cartridge 0xFF.\n0x10 of 0x10 bytes differ.\n"
       "Differing ranges: 0x3000-0x300F.\n" +
           bits_line("file", 64, 0) + NEEDS_NO_ERASE,
       16, 64, 0},
      // The flash keeps old AND new: 0x00 0x00 0xF0 0x30.
      {"fw over bytes that are not blank",
       {"fw", "f0.bin", "0x2000", "0x10"},
       255,
       "\nVerify failed at 0x2000: wrote 0xF0, read 0x00.\n0x3 of 0x10 bytes differ.\n" + ERASE_HINT +
           "Differing ranges: 0x2000-0x2001, 0x2003-0x2003.\n" + bits_line("data written", 0, 10) + NOT_BLANK,
       3, 0, 10},
      // Protected blank bytes stay 0xFF.
      {"fw that does not take",
       {"fw", "f0.bin", "0x4000", "0x10"},
       255,
       "\nVerify failed at 0x4000: wrote 0xF0, read 0xFF.\n0x10 of 0x10 bytes differ.\n"
       "Differing ranges: 0x4000-0x400F.\n" +
           bits_line("data written", 64, 0) + DID_NOT_TAKE,
       16, 64, 0},
      // The erase of block 0x4000 leaves the protected 0x00 bytes as they are.
      {"fw --erase whose erase does not take",
       {"fw", "f0.bin", "0x4010", "0x10", "--erase"},
       255,
       "\nVerify failed at 0x4010: wrote 0xF0, read 0x00.\n0x10 of 0x1000 bytes differ.\n"
       "Differing ranges: 0x4010-0x401F.\n" +
           bits_line("data written", 0, 64) + ERASE_DID_NOT_TAKE,
       16, 0, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    ProcessResult result = bench.run(args);
    EXPECT_EQ(result.exit_status, c.status) << result.err;
    EXPECT_NE(result.err.find(c.explanation), std::string::npos) << result.err;
    const json report = report_of(result);
    EXPECT_EQ(report["error"], "verify_failed");
    EXPECT_EQ(report["verify"]["result"], "failed");
    EXPECT_EQ(report["verify"]["bytes_differing"], c.bytes_differing);
    EXPECT_EQ(report["verify"]["bits_set"], c.bits_set);
    EXPECT_EQ(report["verify"]["bits_cleared"], c.bits_cleared);
  }
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  // The protected range is as it was made; the write at 0x2000 took what it could.
  const ByteVector after = read_file_bytes(bench.file("rom.bin"));
  EXPECT_EQ(slice(after, 0x2000, 0x2004), (ByteVector{0x00, 0x00, 0xF0, 0x30}));
  EXPECT_EQ(slice(after, 0x4000, 0x4020), slice(rom, 0x4000, 0x4020));
}

}  // namespace
