// The backup memory commands end to end: the real binary against the
// simulator, for every kind of backup memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cartridge_bench.h"
#include "dump_facts.h"

namespace {

const std::string ROM_LINE = "FLASH ROM SIZE=0x100000\n";

std::string hex_number(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

std::string command(std::uint32_t code, std::uint32_t address, std::uint32_t block) {
  return hex_number(code) + " " + hex_number(address) + " " + hex_number(block) + " 0";
}

// Write a whole save, read it back: the commands, addresses and blocks of
// each kind, and the backup line of the identification.
TEST(BackupMemory, WriteAndReadBackForEachBackupType) {
  struct Case {
    unsigned type, variant;
    std::string name;
    unsigned size, block;
    std::uint32_t read_code, read_base, write_code;
  };
  const Case cases[] = {
      {1, 0, "SRAM256K", 0x8000, 0x1000, 0xFFFF000D, 0, 0xFFFF0010},
      {2, 0, "SRAM2M", 0x40000, 0x1000, 0xFFFF000D, 0, 0xFFFF0010},
      {2, 2, "SRAM8M", 0x100000, 0x1000, 0xFFFF000D, 0, 0xFFFF0010},
      {3, 0, "FLASH512K", 0x10000, 0x1000, 0xFFFF000D, 0, 0xFFFF0011},
      {4, 0, "EEP4K", 0x200, 0x200, 0xFFFF000E, 0, 0xFFFF000F},
      {5, 0, "EEP64K", 0x2000, 0x2000, 0xFFFF000E, 0, 0xFFFF000F},
      {6, 0, "FLASH1M", 0x20000, 0x1000, 0xFFFF000D, 0, 0xFFFF0011},
      {7, 0, "FLASH8M", 0xFE000, 0x2000, 0xFFFF0006, 0x09F00000, 0xFFFF0011},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CartridgeBench bench;
    const ByteVector data = pattern_of(c.size, c.type + c.variant);
    write_file_bytes(bench.file("data.bin"), data);
    ASSERT_TRUE(bench.start_sim({"--rom-size", "1m", "--backup-type", std::to_string(c.type), "--cart-variant",
                                 std::to_string(c.variant), "--save", bench.file("save.bin")}))
        << bench.sim_errors();
    const std::string id = BANNER_LINE + ROM_LINE + c.name + " SIZE=0x" + hex_number(c.size) + "\n";
    const unsigned blocks = c.size / c.block;

    ProcessResult write = bench.run({"sw", "data.bin"});
    EXPECT_EQ(write.out, id + "0x" + hex_number(c.size) + " bytes writeing.\n" + std::string(blocks, 'W') +
                             std::string(blocks, 'V') + "\nVerify OK.\n" + hash_line(data));
    EXPECT_EQ(write.exit_status, 0);
    ProcessResult read = bench.run({"sr", "back.bin"});
    EXPECT_EQ(read.out, id + "0x" + hex_number(c.size) + " bytes reading.\n" + std::string(blocks, 'R') + "\n" +
                            hash_line(data));
    EXPECT_EQ(read.exit_status, 0);
    ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();

    EXPECT_EQ(read_file_bytes(bench.file("back.bin")), data);
    ByteVector save = read_file_bytes(bench.file("save.bin"));
    save.resize(c.size);
    EXPECT_EQ(save, data);

    // The identification, one write per block, then one read per block
    // for the read-back.
    const std::vector<std::string> written = loader_commands(bench.transcript(), 1);
    ASSERT_EQ(written.size(), 3 + 2 * blocks);
    EXPECT_EQ(written[3], command(c.write_code, 0, c.block));
    EXPECT_EQ(written[2 + blocks], command(c.write_code, c.size - c.block, c.block));
    EXPECT_EQ(written[3 + blocks], command(c.read_code, c.read_base, c.block));
    EXPECT_EQ(written.back(), command(c.read_code, c.read_base + c.size - c.block, c.block));
    const std::vector<std::string> read_back = loader_commands(bench.transcript(), 2);
    ASSERT_EQ(read_back.size(), 1 + blocks);
    EXPECT_EQ(read_back[1], command(c.read_code, c.read_base, c.block));
    EXPECT_EQ(read_back.back(), command(c.read_code, c.read_base + c.size - c.block, c.block));
  }
}

TEST(BackupMemory, PartOfTheSaveAtAnOffset) {
  CartridgeBench bench;
  const ByteVector save = pattern_of(0x8000, 11);
  write_file_bytes(bench.file("save.bin"), save);
  const ByteVector data = pattern_of(0x2000, 12);
  write_file_bytes(bench.file("data.bin"), data);
  ASSERT_TRUE(bench.start_sim(
      {"--rom-size", "1m", "--backup-type", "1", "--save", bench.file("save.bin"), "--loader-resident"}))
      << bench.sim_errors();
  const std::string id = BANNER_LINE + ROM_LINE + "SRAM256K SIZE=0x8000\n";

  // A read of part of a block brings the whole block over the link, and
  // exactly the bytes asked for into the file.
  ProcessResult read = bench.run({"sr", "part.bin", "0x1000", "0x100"});
  EXPECT_EQ(read.out, id + "0x100 bytes reading.\nR\n" + hash_line(ByteVector(save.begin() + 0x1000, save.begin() + 0x1100)));
  EXPECT_EQ(read_file_bytes(bench.file("part.bin")), ByteVector(save.begin() + 0x1000, save.begin() + 0x1100));

  // A write that runs past the end of the device is cut to it.
  ProcessResult write = bench.run({"sw", "data.bin", "0x7000", "-1"});
  EXPECT_EQ(write.out, id + "Write size is longer than device.\n0x1000 bytes writeing.\nWV\nVerify OK.\n" +
                           hash_line(ByteVector(data.begin(), data.begin() + 0x1000)));
  EXPECT_EQ(write.exit_status, 0);

  // A length past the end of the file is cut to the file: the rest of the
  // block keeps what the save held, nothing is wiped.
  write_file_bytes(bench.file("short.bin"), {1, 2, 3});
  ProcessResult padded = bench.run({"sw", "short.bin", "0", "4k"});
  // The hash is of the file's three bytes, not of the block they went in.
  EXPECT_EQ(padded.out, id + "Write size is larger than file size.\n0x3 bytes writeing.\nWV\nVerify OK.\n" +
                            hash_line({1, 2, 3}));
  EXPECT_EQ(padded.exit_status, 0);

  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  ByteVector expected = save;
  std::copy(data.begin(), data.begin() + 0x1000, expected.begin() + 0x7000);
  std::copy_n(ByteVector{1, 2, 3}.begin(), 3, expected.begin());
  EXPECT_EQ(read_file_bytes(bench.file("save.bin")), expected);
  EXPECT_EQ(loader_commands(bench.transcript(), 1)[1], "FFFF000D 1000 1000 0");
  EXPECT_EQ(loader_commands(bench.transcript(), 2)[1], "FFFF0010 7000 1000 0");
}

// A cartridge without save memory: both commands refuse, and no empty
// backup file is left behind as if it were one.
TEST(BackupMemory, WithoutBackupMemory) {
  CartridgeBench bench;
  write_file_bytes(bench.file("data.bin"), pattern_of(0x1000, 1));
  ASSERT_TRUE(bench.start_sim({"--rom-size", "1m", "--loader-resident"})) << bench.sim_errors();
  ProcessResult read = bench.run({"sr", "out.bin"});
  EXPECT_EQ(read.out, BANNER_LINE + ROM_LINE + "This cartridge has no save memory; nothing was read.\n");
  EXPECT_EQ(read.exit_status, 255);
  EXPECT_FALSE(file_exists(bench.file("out.bin")));
  ProcessResult write = bench.run({"sw", "data.bin"});
  EXPECT_EQ(write.out, BANNER_LINE + ROM_LINE + "This cartridge has no save memory; nothing was written.\n");
  EXPECT_EQ(write.exit_status, 255);
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  for (unsigned connection : {1u, 2u})
    EXPECT_EQ(loader_commands(bench.transcript(), connection), std::vector<std::string>{"FFFF0021 0 0 0"});
}

// A start or length off the block boundary ends the run before anything
// is sent to the loader; the save is untouched.
TEST(BackupMemory, BlockBoundaryRule) {
  struct Case {
    unsigned type;
    unsigned file_size;
    std::vector<std::string> numbers;
    std::string printed;  // from the backup line on
  };
  const Case cases[] = {
      {3, 0x2000, {"0x100", "-1"}, "FLASH512K SIZE=0x10000\nSAVE read size and offset must be 0x1000 boundary.\n"},
      {1, 0x7FFF, {}, "SRAM256K SIZE=0x8000\nSAVE read size and offset must be 0x1000 boundary.\n"},
      {1,
       0x9000,
       {"0x800", "-1"},
       "SRAM256K SIZE=0x8000\nWrite size is longer than device.\nSAVE read size and offset must be 0x1000 boundary.\n"},
      {4, 0x200, {"0", "0x100"}, "EEP4K SIZE=0x200\nSAVE read size and offset must be 0x200 boundary.\n"},
      {7, 0x2000, {"0x1000", "-1"}, "FLASH8M SIZE=0xFE000\nSAVE read size and offset must be 0x2000 boundary.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    CartridgeBench bench;
    const ByteVector save = pattern_of(0x1000, 3);
    write_file_bytes(bench.file("save.bin"), save);
    write_file_bytes(bench.file("data.bin"), pattern_of(c.file_size, 4));
    ASSERT_TRUE(bench.start_sim({"--rom-size", "1m", "--backup-type", std::to_string(c.type), "--save",
                                 bench.file("save.bin"), "--loader-resident"}))
        << bench.sim_errors();
    std::vector<std::string> args = {"sw", "data.bin"};
    args.insert(args.end(), c.numbers.begin(), c.numbers.end());
    ProcessResult result = bench.run(args);
    EXPECT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    EXPECT_EQ(result.out, BANNER_LINE + ROM_LINE + c.printed);
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_EQ(loader_commands(bench.transcript(), 1), std::vector<std::string>{"FFFF0021 0 0 0"});
    ByteVector now = read_file_bytes(bench.file("save.bin"));
    now.resize(save.size());
    EXPECT_EQ(now, save);
  }
}

TEST(BackupMemory, UnpluggedDuringARead) {
  CartridgeBench bench;
  write_file_bytes(bench.file("save.bin"), pattern_of(0x8000, 5));
  const std::vector<std::string> sim = {
      "--rom-size", "1m", "--backup-type", "1", "--save", bench.file("save.bin"), "--loader-resident"};
  // A clean run first, to find the frame of the third block's command.
  ASSERT_TRUE(bench.start_sim(sim)) << bench.sim_errors();
  bench.run({"sr", "old.bin"});
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  const unsigned long third = nth_command_frame(bench.transcript(), 1, {0x00, 0x04, 0x0D, 0x00, 0xFF, 0xFF}, 3);
  ASSERT_NE(third, 0u);

  write_file_bytes(bench.file("old.bin"), {9, 8, 7});
  std::vector<std::string> faulty = sim;
  faulty.insert(faulty.end(), {"--close-after-frame", std::to_string(third)});
  ASSERT_TRUE(bench.start_sim(faulty)) << bench.sim_errors();
  ProcessResult result = bench.run({"sr", "old.bin"});
  bench.stop_sim();
  EXPECT_EQ(result.out, BANNER_LINE + ROM_LINE + "SRAM256K SIZE=0x8000\n0x8000 bytes reading.\nRR" + LINK_FAILED_TEXT);
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_EQ(read_file_bytes(bench.file("old.bin")), (ByteVector{9, 8, 7}));
  std::vector<std::string> files = list_directory(bench.path());
  EXPECT_EQ(files, (std::vector<std::string>{"old.bin", "root", "save.bin", "transcript.txt"}));
}

}  // namespace
