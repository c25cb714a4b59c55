// Where an append starts: past the data already on the cartridge, and on
// variant 0 clear of the 4 MiB boundaries.
#include <gtest/gtest.h>

#include <cstdint>
#include <ios>

#include "cart/flash_rom.h"

namespace {

TEST(AppendStart, RoundsTheBlankTailAndKeepsClearOfFourMiBBoundaries) {
  constexpr std::int32_t MIB = 0x100000;
  struct Case {
    std::int32_t rom_size;
    std::uint32_t blank_tail;
    std::uint32_t cart_variant;
    std::int32_t start;
  };
  const Case cases[] = {
      {32 * MIB, 31 * MIB, 0, 0x408000},         // raised to 4 MiB, then 32 KiB past it
      {32 * MIB, 31 * MIB + 300, 0, 0x408000},   // the tail is rounded down to 32 KiB first
      {32 * MIB, 32 * MIB, 0, 0},                // a blank ROM starts at 0
      {32 * MIB, 31 * MIB, 1, 0x100000},         // other variants are not raised
      {32 * MIB, 32 * MIB - 0x8000, 0, 0x8000},  // already 32 KiB past a boundary
      {32 * MIB, 28 * MIB, 0, 0x408000},         // on a boundary: only the 32 KiB is added
      {32 * MIB, 25 * MIB, 0, 0x808000},
      {4 * MIB, 0x7FFF, 0, 4 * MIB + 0x8000},  // a full ROM: the start lies past its end
      {0x123456, 0, 0, 0x408000},              // an odd ROM size
  };
  for (const Case& c : cases) {
    EXPECT_EQ(append_start(c.rom_size, c.blank_tail, c.cart_variant), c.start)
        << std::hex << c.rom_size << " " << c.blank_tail << " " << c.cart_variant;
  }
}

}  // namespace
