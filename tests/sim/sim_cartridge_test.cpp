// The virtual cartridge's memories on their own: flash semantics, backup
// writes, files created and kept up to date.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "sim/device/sim_cartridge.h"
#include "temp_dir.h"
#include "vcable_client.h"

namespace sim {
namespace {

// Calls the cartridge functions directly, with no simulator process, on files in a temporary
// directory. The open cartridge is state behind free functions that take no handle, so a test
// works on one cartridge at a time and closes it before opening the next. The usual path is to
// write a file, open it, read or change the memory, close, and compare the file on disk. TearDown
// closes once more after tests that have already closed, so cart_close must accept being called
// with nothing open.
class SimCartridge : public ::testing::Test {
 protected:
  void TearDown() override { cart_close(); }

  // A size of -1 stands for a size that was not given.
  void open_rom(std::uint32_t rom_type, std::int64_t size, std::uint32_t erase_block = 0x1000) {
    CartSettings settings;
    settings.rom_path = rom_path;
    settings.rom_size = size;
    settings.rom_type = rom_type;
    settings.erase_block = erase_block;
    std::string error;
    // A failed ASSERT leaves only this helper, not the test that called it; the test then goes on
    // without an open cartridge.
    ASSERT_TRUE(cart_open(settings, &error)) << error;
  }

  Bytes rom_bytes(std::uint64_t offset, std::size_t length) {
    // The buffer starts out as zeros, so an expected 0xFF can only have come from the read.
    Bytes out(length);
    cart_rom_read(offset, out.data(), length);
    return out;
  }

  TempDir dir;
  // Initialized from dir, so it must stay declared after it.
  std::string rom_path = dir.file("rom.bin");
};

TEST_F(SimCartridge, RomFileIsExtendedWithErasedBytes) {
  write_file_bytes(rom_path, Bytes(0x100, 0x00));
  open_rom(2, 0x1000);
  EXPECT_EQ(cart_rom_size(), 0x1000u);
  // Read while the cartridge is still open: the added bytes have to reach the file without waiting
  // for cart_close.
  Bytes file = read_file_bytes(rom_path);
  ASSERT_EQ(file.size(), 0x1000u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 0x100), Bytes(0x100, 0x00));
  EXPECT_EQ(Bytes(file.begin() + 0x100, file.end()), Bytes(0xF00, 0xFF));
}

TEST_F(SimCartridge, RomSizeComesFromTheFileWhenNotGiven) {
  write_file_bytes(rom_path, pattern_bytes(0x3000, 7));
  open_rom(2, -1);
  EXPECT_EQ(cart_rom_size(), 0x3000u);
  EXPECT_EQ(rom_bytes(0, 0x3000), pattern_bytes(0x3000, 7));
}

// A ROM file still to be made (missing, or empty) is a blank ROM of the
// default 4 MiB, written out, unless a size is given; never one of 0 bytes.
TEST_F(SimCartridge, RomFileStillToBeMadeIsABlankRomOfTheDefaultSize) {
  struct Case {
    bool empty_file;  // else missing
    std::int64_t size;
    std::uint32_t expected;
  };
  const Case cases[] = {{false, -1, 0x400000}, {true, -1, 0x400000}, {false, 0x2000, 0x2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.empty_file) + " " + std::to_string(c.size));
    // The previous case left a full-size file behind, which would otherwise supply the size for
    // this one.
    std::remove(rom_path.c_str());
    if (c.empty_file) write_file_bytes(rom_path, {});
    open_rom(2, c.size);
    EXPECT_EQ(cart_rom_size(), c.expected);
    cart_close();
    EXPECT_EQ(read_file_bytes(rom_path), Bytes(c.expected, 0xFF));
  }
}

TEST_F(SimCartridge, ReadsPastTheEndGiveErasedBytes) {
  write_file_bytes(rom_path, Bytes(0x1000, 0x11));
  open_rom(1, -1);
  // Two bytes lie inside the 0x1000-byte ROM and two past its end.
  Bytes straddling = rom_bytes(0xFFE, 4);
  EXPECT_EQ(straddling, (Bytes{0x11, 0x11, 0xFF, 0xFF}));
  // This offset is 2^32. Cut to 32 bits it would become 0 and return the 0x11 stored there, so the
  // check holds the read to the full 64-bit offset.
  EXPECT_EQ(rom_bytes(0x100000000ull, 3), Bytes(3, 0xFF));
}

TEST_F(SimCartridge, FlashProgrammingOnlyClearsBits) {
  write_file_bytes(rom_path, Bytes(0x2000, 0xF0));
  open_rom(2, -1);
  // Each byte is ANDed into the 0xF0 already there: 0x0F gives 0x00, 0xFF gives 0xF0, 0x30 stays
  // 0x30 and 0x00 gives 0x00.
  ProgramOutcome outcome = cart_rom_program(0x10, Bytes{0x0F, 0xFF, 0x30, 0x00}.data(), 4);
  // Starts one byte early and ends one byte late, to show that the neighbours are untouched.
  EXPECT_EQ(rom_bytes(0x0F, 6), (Bytes{0xF0, 0x00, 0xF0, 0x30, 0x00, 0xF0}));
  EXPECT_EQ(outcome.refused, 2u);  // 0x0F and 0xFF needed bits set
  EXPECT_EQ(outcome.dropped, 0u);
  // The ROM ends at 0x2000, so the first two bytes are programmed and the last two are counted as
  // dropped.
  outcome = cart_rom_program(0x1FFE, Bytes{1, 2, 3, 4}.data(), 4);
  EXPECT_EQ(outcome.dropped, 2u);
  cart_close();
  Bytes file = read_file_bytes(rom_path);
  ASSERT_EQ(file.size(), 0x2000u);
  EXPECT_EQ(file[0x10], 0x00);
  EXPECT_EQ(file[0x12], 0x30);
  EXPECT_EQ(file[0x1FFE], 0x00);  // 0xF0 & 0x01
  EXPECT_EQ(file[0x1FFF], 0x00);  // 0xF0 & 0x02
}

TEST_F(SimCartridge, EraseSetsOneWholeBlock) {
  write_file_bytes(rom_path, Bytes(0x4000, 0x00));
  open_rom(2, -1, 0x1000);
  cart_rom_erase_block(0x1000);
  EXPECT_EQ(rom_bytes(0x0FFF, 1), Bytes(1, 0x00));
  EXPECT_EQ(rom_bytes(0x1000, 0x1000), Bytes(0x1000, 0xFF));
  EXPECT_EQ(rom_bytes(0x2000, 1), Bytes(1, 0x00));
  cart_rom_erase_block(0x3800);  // inside the last block: the whole block
  EXPECT_EQ(rom_bytes(0x3000, 0x1000), Bytes(0x1000, 0xFF));
  // The block at 0x1000 is blank too, but the zeros at 0x2000 end the backward count, leaving just
  // the last block.
  EXPECT_EQ(cart_rom_blank_tail(), 0x1000u);
}

TEST_F(SimCartridge, MaskRomNeverChanges) {
  write_file_bytes(rom_path, Bytes(0x2000, 0x5A));
  open_rom(1, -1);
  EXPECT_FALSE(cart_rom_writable());
  // Programming zeros would clear bits and the erase below would set them, so on flash either call
  // would show in the 0x5A content.
  cart_rom_program(0, Bytes(16, 0x00).data(), 16);
  cart_rom_erase_block(0);
  EXPECT_EQ(rom_bytes(0, 0x2000), Bytes(0x2000, 0x5A));
  cart_close();
  EXPECT_EQ(read_file_bytes(rom_path), Bytes(0x2000, 0x5A));
}

TEST_F(SimCartridge, BlankTailCountsTrailingErasedBytes) {
  struct TailCase {
    std::size_t programmed_end;  // bytes before it are 0x00
    std::uint32_t tail;
  };
  // The tail is 0x10000 minus programmed_end; for 0x8003 that is 0x7FFD.
  for (TailCase c : {TailCase{0, 0x10000}, TailCase{1, 0xFFFF}, TailCase{0x8003, 0x7FFD}, TailCase{0x10000, 0}}) {
    SCOPED_TRACE(c.programmed_end);
    Bytes rom(0x10000, 0xFF);
    for (std::size_t i = 0; i < c.programmed_end; ++i) rom[i] = 0;
    // For 0x8003 this puts 0xFF at 0x7FFB, with zeros after it. The guard keeps the index from
    // wrapping below zero in the first two cases.
    if (c.programmed_end > 8) rom[c.programmed_end - 8] = 0xFF;  // an erased byte inside does not count
    write_file_bytes(rom_path, rom);
    open_rom(2, -1);
    EXPECT_EQ(cart_rom_blank_tail(), c.tail);
    cart_close();
  }
}

// Except for type 6, which writes its second block, the offset and block are chosen so that the
// write ends exactly at the end of the memory.
struct SaveCase {
  std::uint32_t type;
  std::uint64_t offset;
  std::uint32_t size;   // of the memory
  std::uint32_t block;  // of one loader write
};

TEST_F(SimCartridge, SaveWritesOverwriteAndPersist) {
  for (SaveCase c : {SaveCase{1, 0x7000, 0x8000, 0x1000}, SaveCase{4, 0, 0x200, 0x200}, SaveCase{5, 0, 0x2000, 0x2000},
                     SaveCase{3, 0xF000, 0x10000, 0x1000}, SaveCase{6, 0x1000, 0x20000, 0x1000},
                     SaveCase{7, 0xFC000, 0xFE000, 0x2000}}) {
    SCOPED_TRACE(c.type);
    std::string save_path = dir.file("save" + std::to_string(c.type) + ".sav");
    // From all zeros, programming without an erase would leave zeros, so reading the pattern back
    // proves that the old content did not limit the write.
    write_file_bytes(save_path, Bytes(c.size, 0x00));  // old content with every bit clear
    CartSettings settings;
    settings.save_path = save_path;
    settings.backup_type = c.type;
    settings.rom_size = 0;
    std::string error;
    ASSERT_TRUE(cart_open(settings, &error)) << error;
    Bytes block = pattern_bytes(c.block, static_cast<std::uint8_t>(c.type));
    cart_save_write(c.offset, block.data(), block.size());
    Bytes back(c.block);
    cart_save_read(c.offset, back.data(), back.size());
    EXPECT_EQ(back, block);  // a flash save is erased before it is programmed
    cart_close();
    Bytes file = read_file_bytes(save_path);
    ASSERT_EQ(file.size(), c.size);
    EXPECT_EQ(Bytes(file.begin() + static_cast<std::ptrdiff_t>(c.offset),
                    file.begin() + static_cast<std::ptrdiff_t>(c.offset + c.block)),
              block);
    // The byte just before the block must keep its old value. A write at offset 0 has no such
    // byte, and the unsigned subtraction would wrap.
    if (c.offset > 0) {
      EXPECT_EQ(file[c.offset - 1], 0x00);
    }
  }
}

TEST_F(SimCartridge, FlashSaveWriteErasesTheSectorsItTouches) {
  std::string save_path = dir.file("flash.sav");
  write_file_bytes(save_path, Bytes(0x10000, 0x00));
  CartSettings settings;
  settings.save_path = save_path;
  settings.backup_type = 3;
  settings.rom_size = 0;
  std::string error;
  ASSERT_TRUE(cart_open(settings, &error)) << error;
  Bytes data(0x10, 0x42);
  cart_save_write(0x1800, data.data(), data.size());  // inside sector 0x1000..0x1FFF
  Bytes sector(0x1000);
  cart_save_read(0x1000, sector.data(), sector.size());
  // The 16-byte write costs the sector its other 4080 bytes: they were 0x00 and now read as 0xFF.
  Bytes expected(0x1000, 0xFF);
  for (std::size_t i = 0; i < 0x10; ++i) expected[0x800 + i] = 0x42;
  EXPECT_EQ(sector, expected);
  Bytes neighbour(1);
  // The last byte of the sector before; it keeps its 0x00 because the erase stops at the sector
  // boundary.
  cart_save_read(0x0FFF, neighbour.data(), 1);
  EXPECT_EQ(neighbour[0], 0x00);
}

TEST_F(SimCartridge, SaveFileIsSizedByTheBackupType) {
  std::string save_path = dir.file("sram8m.sav");
  CartSettings settings;
  settings.save_path = save_path;
  settings.backup_type = 2;
  settings.cart_variant = 2;
  settings.rom_size = 0;
  std::string error;
  ASSERT_TRUE(cart_open(settings, &error)) << error;
  // No save file existed and no size was given, so the length found after closing follows from the
  // settings above.
  cart_close();
  Bytes file = read_file_bytes(save_path);
  EXPECT_EQ(file.size(), 0x100000u);
  EXPECT_EQ(file, Bytes(0x100000, 0xFF));
}

}  // namespace
}  // namespace sim
