/*
 * Runs parse_number over one table of texts, the accepted ones first and the refused ones after
 * them, some with the multiplier allowed and some without. The loop gives each row a known
 * starting value, so it can tell a stored result from one left alone. Results are 32-bit patterns:
 * 0xFFFFFFFF is taken as -1, while 0x100000000 is refused.
 */
#include <gtest/gtest.h>

#include "cli/parse_number.h"

namespace {

struct NumberCase {
  const char* text;
  // Whether a k, m, kb or mb suffix may follow the digits, in either case.
  bool with_multiplier;
  bool taken;
  std::int32_t expected;  // when taken
};

TEST(ParseNumber, Table) {
  // The limit applies after multiplying: 4194303k is 0xFFFFFC00 and still fits 32 bits, 4194304k
  // is 2^32 and does not.
  const NumberCase cases[] = {
      {"0x100", false, true, 0x100},
      {"0X100", false, true, 0x100},  // the user meant hexadecimal
      {"16k", true, true, 16384},
      {"1m", true, true, 0x100000},
      {"0x10K", true, true, 0x4000},
      {"0x10m", true, true, 0x1000000},
      {"2KB", true, true, 2048},
      {"4mb", true, true, 0x400000},
      {"0x1fK", true, true, 0x1F << 10},
      {"4194303k", true, true, static_cast<std::int32_t>(0xFFFFFC00u)},
      {"-1", true, true, -1},  // not given
      {"0xFFFFFFFF", true, true, -1},
      {"4294967295", false, true, -1},
      {"-2", false, true, -2},  // taken; the caller refuses a negative value
      {"-2147483648", false, true, INT32_MIN},
      {"+12", false, true, 12},
      {"  42", false, true, 42},
      {"0x7FFFFFFF", false, true, 0x7FFFFFFF},
      {"0", true, true, 0},
      // Refused: each would be misread.
      {"4k", false, false, 0},  // the start takes no multiplier
      {"1.5m", true, false, 0},
      {"12q", true, false, 0},
      {"3k5", true, false, 0},
      {"2KBx", true, false, 0},
      {"abc", true, false, 0},
      {"", true, false, 0},
      {"k", true, false, 0},
      {"0x", true, false, 0},
      {"0xg", false, false, 0},
      {"-", false, false, 0},
      {"12 ", false, false, 0},
      {"99999999999", false, false, 0},
      {"4294967296", true, false, 0},
      {"0x100000000", true, false, 0},
      {"4096m", true, false, 0},
      {"4194304k", true, false, 0},
      {"-2147483649", false, false, 0},
      {"-1k", true, false, 0},
  };
  for (const NumberCase& c : cases) {
    // No row expects 12345, so a text taken without storing a value fails too.
    std::int32_t value = 12345;
    const bool taken = parse_number(c.text, c.with_multiplier, &value);
    EXPECT_EQ(taken, c.taken) << '"' << c.text << "\" with_multiplier=" << c.with_multiplier;
    // A refused row's expected value is only a filler 0, and a wrong verdict is already reported
    // above.
    if (taken && c.taken) {
      EXPECT_EQ(value, c.expected) << '"' << c.text << '"';
    }
    if (!taken) {
      EXPECT_EQ(value, 12345) << '"' << c.text << "\": a refused text must leave the value alone";
    }
  }
}

}  // namespace
