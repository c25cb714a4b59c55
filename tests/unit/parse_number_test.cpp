#include <gtest/gtest.h>

#include "cli/command_line.h"

namespace {

struct NumberCase {
  const char* text;
  bool with_multiplier;
  std::int32_t expected;
};

TEST(ParseNumber, Table) {
  const NumberCase cases[] = {
      {"0x100", false, 0x100},
      {"0X100", false, 0},        // only a lower-case x selects base 16
      {"0X100", true, 0},
      {"16k", true, 16384},
      {"4k", false, 4},           // the start takes no multiplier
      {"1m", true, 0x100000},
      {"1.5m", true, 1},
      {"0x10K", true, 0x4000},
      {"0x10m", true, 0x1000000},
      {"2KB", true, 2048},
      {"-1", true, -1},
      {"0xFFFFFFFF", true, -1},
      {"0xffffffff", false, -1},
      {"4294967296", true, -1},   // too large for 32 bits
      {"99999999999999999999", false, -1},
      {"0x100000000", true, -1},
      {"4294967295", false, -1},
      {"-2", false, -2},
      {"+12", false, 12},
      {"  42", false, 42},
      {"abc", true, 0},
      {"", true, 0},
      {"k", true, 0},
      {"0x", true, 0},
      {"0xg", false, 0},
      {"0x1fK", true, 0x1F << 10},
      {"4096m", true, 0},         // the shift keeps the low 32 bits
      {"2048M", true, static_cast<std::int32_t>(0x80000000u)},
      {"3k5", true, 3072},        // characters after the suffix are not looked at
      {"12x", true, 12},
      {"0x7FFFFFFF", false, 0x7FFFFFFF},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(parse_number(c.text, c.with_multiplier), c.expected)
        << '"' << c.text << "\" with_multiplier=" << c.with_multiplier;
  }
}

}  // namespace
