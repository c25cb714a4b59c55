// A cartridge command ends with 0 only when it did exactly what was asked:
// writes are read back, ranges stay on the device, a mask ROM is never
// written. The real binary against the simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "cartridge_bench.h"
#include "dump_facts.h"

namespace {

std::string hex_byte(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// Flash can only clear bits when it is programmed: a write over data that
// was never erased leaves old AND new. The read-back catches it, names the
// first bad byte and says what to do; --no-verify leaves the user on their
// own; --erase rewrites the range and keeps the rest of its blocks.
TEST(CartridgeRequests, WritesAreReadBackAndCompared) {
  CartridgeBench bench;
  const ByteVector old_rom = pattern_of(0x10000, 21);
  write_file_bytes(bench.file("rom.bin"), old_rom);
  const ByteVector data = pattern_of(0x3000, 22);
  write_file_bytes(bench.file("data.bin"), data);
  ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--erase-block", "0x2000", "--loader-resident"}))
      << bench.sim_errors();
  const std::string id = BANNER_LINE + rom_line(0x10000);

  // Over unerased flash at 0x1100: the first byte whose AND differs.
  std::size_t first = 0;
  while (first < data.size() && (old_rom[0x1100 + first] & data[first]) == data[first]) ++first;
  ASSERT_LT(first, data.size());
  const unsigned char read_back = old_rom[0x1100 + first] & data[first];
  std::size_t differing = 0;
  for (std::size_t i = 0; i < data.size(); ++i) differing += (old_rom[0x1100 + i] & data[i]) != data[i];
  char where[128];
  std::snprintf(where, sizeof where, "\nVerify failed at 0x%zX: wrote %s, read %s.\n0x%zX of 0x3000 bytes differ.\n",
                0x1100 + first, hex_byte(data[first]).c_str(), hex_byte(read_back).c_str(), differing);
  // Then the runs of differing bytes, their bits (old AND new only ever
  // clears them) and what that means.
  std::string ranges;
  std::size_t runs = 0, bits_cleared = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const unsigned char got = old_rom[0x1100 + i] & data[i];
    bits_cleared += static_cast<std::size_t>(__builtin_popcount(data[i] & ~got & 0xFF));
    if (got == data[i] || (i > 0 && (old_rom[0x1100 + i - 1] & data[i - 1]) != data[i - 1])) continue;
    std::size_t last = i;
    while (last + 1 < data.size() && (old_rom[0x1100 + last + 1] & data[last + 1]) != data[last + 1]) ++last;
    char run[40];
    std::snprintf(run, sizeof run, "%s 0x%zX-0x%zX", runs == 0 ? "" : ",", 0x1100 + i, 0x1100 + last);
    if (++runs <= 8) ranges += run;
  }
  if (runs > 8) ranges += " and " + std::to_string(runs - 8) + " more";
  ProcessResult unerased = bench.run({"fw", "data.bin", "0x1100", "0x3000"});
  EXPECT_EQ(unerased.out, id + "0x3000 bytes writeing.\nWVVV" + where +
                              "The flash was not erased there: add --erase to erase the blocks the write covers "
                              "(keeping their other bytes), or run wrenlo fe first.\n"
                              "Differing ranges:" + ranges + ".\n"
                              "Differing bits: 0 set on the cartridge where the data written has them clear, " +
                              std::to_string(bits_cleared) +
                              " clear where it has them set.\n"
                              "Only bits that the data sets are clear on the cartridge, and programming cannot set "
                              "bits: those bytes were not blank (0xFF) before the write.\n");
  EXPECT_EQ(unerased.exit_status, 255);

  // --no-verify, an option anywhere on the line: no read-back, status 0,
  // whatever the flash holds.
  ProcessResult unchecked = bench.run({"fw", "--no-verify", "data.bin", "0x1100", "0x3000"});
  EXPECT_EQ(unchecked.out, id + "0x3000 bytes writeing.\nW\n" + hash_line(data));
  EXPECT_EQ(unchecked.exit_status, 0);

  // --erase: blocks 0x0 to 0x6000 are erased; 0x1100 bytes before the data
  // and 0x1F00 after it are read first and written back.
  const ByteVector before_erase = read_file_bytes(bench.file("rom.bin"));
  // The bytes past the range that identify the cartridge and every block
  // as it is are read, and the blocks as they must become recorded in a
  // journal entry; then each block is erased and written whole ("EW") from
  // it, and the span is read back.
  ProcessResult erased = bench.run({"fw", "data.bin", "0x1100", "0x3000", "--erase"});
  EXPECT_EQ(with_entry_ids_masked(erased.out),
            id + "0x3000 bytes writeing.\n"
                 "Erase 0x6000 bytes from 0x0; the 0x3000 bytes around the write are kept.\n"
                 "R" "RR" "RR" "RR" "\n" + RECORDED_LINE +
                "EW" "EW" "EW" "VVVVVV" "\nVerify OK.\n" + hash_line(data));
  EXPECT_EQ(erased.exit_status, 0);
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();

  ByteVector expected = before_erase;
  std::copy(data.begin(), data.end(), expected.begin() + 0x1100);
  EXPECT_EQ(read_file_bytes(bench.file("rom.bin")), expected);
  // The erase covered exactly the blocks of the write, each written whole
  // right after its erase; nothing is left in the state directory.
  std::vector<std::string> commands = loader_commands(bench.transcript(), 3);
  EXPECT_EQ(commands, (std::vector<std::string>{"FFFF0021 0 0 0", "FFFF0012 8006000 C0 0", "FFFF0012 8000000 2000 0",
                                                "FFFF0012 8002000 2000 0", "FFFF0012 8004000 2000 0",
                                                "FFFF0003 0 0 0", "FFFF0005 0 2000 0", "FFFF0003 2000 0 0",
                                                "FFFF0005 2000 2000 0", "FFFF0003 4000 0 0", "FFFF0005 4000 2000 0",
                                                "FFFF0012 8000000 6000 0"}));
}

// --erase takes exactly the blocks the write touches: a range that starts
// or ends on a block boundary erases no block beyond it, and the last block
// of the ROM is the last one erased.
TEST(CartridgeRequests, EraseTakesExactlyTheBlocksTheWriteCovers) {
  struct Case {
    std::uint32_t start, length;
    std::string erase_line;
    std::vector<std::string> erased;  // the LC_ERASE_BLOCK commands
  };
  const Case cases[] = {
      {0x2000, 0x2000, "Erase 0x2000 bytes from 0x2000; the 0x0 bytes around the write are kept.\n",
       {"FFFF0003 2000 0 0"}},
      {0x1000, 0x2000, "Erase 0x4000 bytes from 0x0; the 0x2000 bytes around the write are kept.\n",
       {"FFFF0003 0 0 0", "FFFF0003 2000 0 0"}},
      {0xF000, 0x1000, "Erase 0x2000 bytes from 0xE000; the 0x1000 bytes around the write are kept.\n",
       {"FFFF0003 E000 0 0"}},
  };
  const ByteVector old_rom = pattern_of(0x10000, 23);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.erase_line);
    CartridgeBench bench;
    write_file_bytes(bench.file("rom.bin"), old_rom);
    const ByteVector data = pattern_of(c.length, 24);
    write_file_bytes(bench.file("data.bin"), data);
    ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--erase-block", "0x2000", "--loader-resident"}))
        << bench.sim_errors();
    ProcessResult result =
        bench.run({"fw", "data.bin", std::to_string(c.start), std::to_string(c.length), "--erase"});
    ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    EXPECT_EQ(result.exit_status, 0) << result.out;
    EXPECT_NE(result.out.find(c.erase_line), std::string::npos) << result.out;
    std::vector<std::string> erased = loader_commands(bench.transcript(), 1);
    std::erase_if(erased, [](const std::string& command) { return command.rfind("FFFF0003 ", 0) != 0; });
    EXPECT_EQ(erased, c.erased);
    ByteVector expected = old_rom;
    std::copy(data.begin(), data.end(), expected.begin() + c.start);
    EXPECT_EQ(read_file_bytes(bench.file("rom.bin")), expected);
  }
}

// A length past the end of the device is cut to it with a notice; a start
// at or past the end is refused before anything is asked of the loader.
TEST(CartridgeRequests, RangesStayOnTheDevice) {
  struct Case {
    std::vector<std::string> args;
    std::string printed;  // after the identification
    int status;
    std::size_t file_size;  // of out.bin; 0: it must not exist
  };
  const ByteVector rom = pattern_of(0x10000, 31);
  const ByteVector save = pattern_of(0x8000, 32);
  const Case cases[] = {
      {{"fr", "out.bin", "0", "0x7fffffff"},
       "Read size(0x7FFFFFFF) is too big.\n0x10000 bytes reading.\n" + std::string(16, 'R') + "\n" + hash_line(rom) +
           header_lines(rom, DUMP_VERDICT),
       0, 0x10000},
      {{"fr", "out.bin", "0xF000", "0x2000"},
       "Read size(0x2000) is too big.\n0x1000 bytes reading.\nR\n" + hash_line(slice(rom, 0xF000, 0x10000)), 0, 0x1000},
      {{"fr", "out.bin", "0x10000", "16"},
       "Start 0x10000 lies at or past the end of the ROM (0x10000 bytes); nothing was read.\n", 255, 0},
      {{"fw", "data.bin", "0x10000", "16"},
       "Start 0x10000 lies at or past the end of the ROM (0x10000 bytes); nothing was written.\n", 255, 0},
      {{"sr", "out.bin", "0x7000", "0x2000"},
       "Read size(0x2000) is too big.\n0x1000 bytes reading.\nR\n" + hash_line(slice(save, 0x7000, 0x8000)), 0, 0x1000},
      {{"sr", "out.bin", "0x8000", "4k"},
       "Start 0x8000 lies at or past the end of the save memory (0x8000 bytes); nothing was read.\n", 255, 0},
      {{"sw", "data.bin", "0x8000", "4k"},
       "Start 0x8000 lies at or past the end of the save memory (0x8000 bytes); nothing was written.\n", 255, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CartridgeBench bench;
    write_file_bytes(bench.file("rom.bin"), rom);
    write_file_bytes(bench.file("save.bin"), save);
    write_file_bytes(bench.file("data.bin"), ByteVector(0x4000, 0x00));
    ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--backup-type", "1", "--save",
                                 bench.file("save.bin"), "--loader-resident"}))
        << bench.sim_errors();
    ProcessResult result = bench.run(c.args);
    ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    EXPECT_EQ(result.out, BANNER_LINE + rom_line(0x10000) + "SRAM256K SIZE=0x8000\n" + c.printed);
    EXPECT_EQ(result.exit_status, c.status);
    if (c.file_size == 0) {
      EXPECT_FALSE(file_exists(bench.file("out.bin")));
      // Nothing but the cart variant was asked of the loader.
      EXPECT_EQ(loader_commands(bench.transcript(), 1), std::vector<std::string>{"FFFF0021 0 0 0"});
    } else {
      EXPECT_EQ(read_file_bytes(bench.file("out.bin")).size(), c.file_size);
    }
    EXPECT_EQ(read_file_bytes(bench.file("rom.bin")), rom);
    EXPECT_EQ(read_file_bytes(bench.file("save.bin")), save);
  }
}

// A mask ROM cannot be written or erased: fw, fa and fe say so and send
// nothing of their operation.
TEST(CartridgeRequests, MaskRomIsNeverWrittenOrErased) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"fw", "data.bin"}, std::vector<std::string>{"fa", "data.bin"},
        std::vector<std::string>{"fe"}}) {
    SCOPED_TRACE(args[0]);
    CartridgeBench bench;
    const ByteVector rom = pattern_of(0x8000, 41);
    write_file_bytes(bench.file("rom.bin"), rom);
    write_file_bytes(bench.file("data.bin"), ByteVector(0x100, 0));
    ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--rom-type", "1", "--loader-resident"}))
        << bench.sim_errors();
    ProcessResult result = bench.run(args);
    ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    EXPECT_EQ(result.out, BANNER_LINE + "MASK ROM SIZE=0x8000\n" +
                              "This cartridge's ROM is a mask ROM: it cannot be written or erased; nothing was sent.\n");
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_EQ(loader_commands(bench.transcript(), 1), std::vector<std::string>{"FFFF0021 0 0 0"});
    EXPECT_EQ(read_file_bytes(bench.file("rom.bin")), rom);
  }
}

}  // namespace
