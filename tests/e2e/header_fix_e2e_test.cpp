// --fix-header end to end: a homebrew build whose header would not boot is
// sent with its fixed byte and complement corrected; the file on disk stays
// as it is, and the read-back checks the bytes sent. The real binary
// against the simulator; the corrected bytes are worked out here.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cartridge_bench.h"
#include "dump_facts.h"
#include "link/protocol_sizes.h"
#include "workspace.h"

namespace {

using nlohmann::json;

constexpr unsigned FLASH_SIZE = 0x10000;
constexpr unsigned BUILD_SIZE = 0x1000;

std::string byte_hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

std::string hex_text(std::size_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%zX", value);
  return text;
}

// The complement as the handheld checks it, over the header as given.
unsigned char complement_of(const ByteVector& image) {
  unsigned sum = 0;
  for (std::size_t i = ROM_HEADER_TITLE_AT; i < ROM_HEADER_COMPLEMENT_AT; ++i) sum += image[i];
  return static_cast<unsigned char>(0u - sum - 0x19u);
}

TEST(HeaderFix, WrongBytesAreSentCorrected) {
  const ByteVector good = image_with_header("HOMEBREW", "AHBE", "00", 1, BUILD_SIZE);
  ByteVector no_complement = good;
  no_complement[ROM_HEADER_COMPLEMENT_AT] = 0x00;
  ByteVector no_fixed_byte = good;  // its complement holds for the header as it is
  no_fixed_byte[ROM_HEADER_FIXED_BYTE_AT] = 0x00;
  no_fixed_byte[ROM_HEADER_COMPLEMENT_AT] = complement_of(no_fixed_byte);
  // A file that is the header and nothing more.
  const ByteVector header_only_good = image_with_header("HOMEBREW", "AHBE", "00", 1, ROM_HEADER_SIZE);
  ByteVector header_only = header_only_good;
  header_only[ROM_HEADER_COMPLEMENT_AT] ^= 0x01;
  struct Case {
    std::string name;
    ByteVector build;
    std::string fixed_lines;
    ByteVector sent;  // the build with its header corrected
  };
  const Case cases[] = {
      {"complement", no_complement,
       "ROM header fixed: complement 0x00 -> " + byte_hex(good[ROM_HEADER_COMPLEMENT_AT]) + ".\n", good},
      // The fixed byte is part of the sum: the complement follows it.
      {"fixed byte", no_fixed_byte,
       "ROM header fixed: fixed byte 0x00 -> 0x96.\nROM header fixed: complement " +
           byte_hex(no_fixed_byte[ROM_HEADER_COMPLEMENT_AT]) + " -> " + byte_hex(good[ROM_HEADER_COMPLEMENT_AT]) +
           ".\n",
       good},
      {"header only", header_only,
       "ROM header fixed: complement " + byte_hex(header_only[ROM_HEADER_COMPLEMENT_AT]) + " -> " +
           byte_hex(header_only_good[ROM_HEADER_COMPLEMENT_AT]) + ".\n",
       header_only_good},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.build, c.sent);
    CartridgeBench bench;
    write_file_bytes(bench.file("rom.bin"), ByteVector(FLASH_SIZE, 0xFF));
    write_file_bytes(bench.file("build.gba"), c.build);
    ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--loader-resident"})) << bench.sim_errors();
    ProcessResult write = bench.run({"fw", "build.gba", "--fix-header"});
    ProcessResult back = bench.run({"fr", "back.bin", "0", hex_text(c.sent.size())});
    ProcessResult against_file = bench.run({"fv", "build.gba"});
    ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    const std::string hashes = "CRC32=" + crc32_of(c.sent) + " SHA1=" + sha1_of(c.sent) +
                               " (of the bytes sent, with the header fixed)\n";
    // The read-back compares with what was sent: a comparison with the
    // file's own bytes would fail.
    EXPECT_EQ(write.out, BANNER_LINE + "FLASH ROM SIZE=0x10000\n" + header_lines(c.build, FILE_VERDICT) +
                             c.fixed_lines + hex_text(c.sent.size()) + " bytes writeing.\nWV\nVerify OK.\n" + hashes);
    EXPECT_EQ(write.exit_status, 0);
    EXPECT_EQ(read_file_bytes(bench.file("back.bin")), c.sent);
    EXPECT_EQ(read_file_bytes(bench.file("build.gba")), c.build);  // the file on disk is not changed
    EXPECT_EQ(against_file.exit_status, 1);  // the cartridge holds the corrected header, the file does not
  }
}

// Without the option a failing header suggests it; with a good header the
// option changes nothing; the report tells what was changed.
TEST(HeaderFix, SuggestionGoodHeaderAndReport) {
  CartridgeBench bench;
  const ByteVector good = image_with_header("HOMEBREW", "AHBE", "00", 1, BUILD_SIZE);
  ByteVector broken = good;
  broken[ROM_HEADER_COMPLEMENT_AT] ^= 0x01;
  write_file_bytes(bench.file("rom.bin"), ByteVector(FLASH_SIZE, 0xFF));
  write_file_bytes(bench.file("good.gba"), good);
  write_file_bytes(bench.file("broken.gba"), broken);
  ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--loader-resident"})) << bench.sim_errors();
  ProcessResult suggested = bench.run({"fw", "broken.gba", "--no-verify"});
  ProcessResult unchanged = bench.run({"fw", "good.gba", "--fix-header", "--erase"});
  ProcessResult reported = bench.run({"fw", "broken.gba", "--fix-header", "--erase", "--json"});
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  EXPECT_NE(suggested.out.find(write_header_lines(broken)), std::string::npos)
      << suggested.out;
  EXPECT_NE(write_header_lines(broken), header_lines(broken, FILE_VERDICT));  // the suggestion is there
  EXPECT_EQ(suggested.out.find("ROM header fixed"), std::string::npos);
  EXPECT_NE(unchanged.out.find(header_lines(good, FILE_VERDICT)), std::string::npos) << unchanged.out;
  EXPECT_EQ(unchanged.out.find("ROM header fixed"), std::string::npos) << unchanged.out;
  EXPECT_NE(unchanged.out.find(hash_line(good)), std::string::npos) << unchanged.out;
  EXPECT_EQ(unchanged.exit_status, 0);

  EXPECT_EQ(reported.exit_status, 0) << reported.err;
  const json report = json::parse(reported.out, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << reported.out;
  EXPECT_EQ(report["header_fix"],
            (json{{"fixed_byte", nullptr},
                  {"complement", {{"from", broken[ROM_HEADER_COMPLEMENT_AT]}, {"to", good[ROM_HEADER_COMPLEMENT_AT]}}}}));
  EXPECT_EQ(report["sha1"], sha1_of(good));
  EXPECT_EQ(report["header"]["complement_ok"], false);  // the file's header, as shown
  EXPECT_EQ(report["verify"]["result"], "ok");
}

// A file too short to hold the header is refused once it is opened, before
// the cable is looked for (the range's own refusals are the command line's).
TEST(HeaderFix, FileTooShortForTheHeader) {
  Workspace workspace;
  workspace.make_loader_files();
  write_file_bytes(workspace.dir.file("short.gba"), ByteVector(0xBF, 0));
  ProcessResult result = run_wrenlo({"fw", "short.gba", "--fix-header"}, workspace.options());
  EXPECT_EQ(result.out, BANNER_LINE +
                            "Option --fix-header needs a write that covers the header (0xC0 bytes); short.gba file "
                            "holds 0xBF.\n");
  EXPECT_EQ(result.exit_status, 255);
}

}  // namespace
