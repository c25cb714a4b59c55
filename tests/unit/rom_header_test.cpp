// The ROM header decoder on its own: the header's fields, its two checks
// and the escaping of names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cart/rom_header.h"
#include "dump_facts.h"

namespace {

TEST(RomHeader, ValidHeaderAndOnesThatFail) {
  const std::vector<unsigned char> good = image_with_header("WRENLO TEST", "AWRE", "01", 3, 0xC0);
  RomHeader header = decode_rom_header(good.data());
  EXPECT_STREQ(header.title, "WRENLO TEST");
  EXPECT_STREQ(header.game_code, "AWRE");
  EXPECT_STREQ(header.maker, "01");
  EXPECT_EQ(header.version, 3);
  EXPECT_TRUE(header.fixed_byte_ok);
  EXPECT_TRUE(header.complement_ok);
  // -(sum of 0xA0..0xBC) - 0x19, low 8 bits, worked out by hand for this header.
  unsigned sum = 0;
  for (unsigned char c : std::string("WRENLO TEST") + "AWRE" + "01") sum += c;
  sum += 0x96 + 3;
  EXPECT_EQ(header.expected_complement, static_cast<unsigned char>(0x100 * 4 - sum - 0x19));

  std::vector<unsigned char> bad_complement = good;
  bad_complement[0xBD] ^= 0x01;
  header = decode_rom_header(bad_complement.data());
  EXPECT_TRUE(header.fixed_byte_ok);
  EXPECT_FALSE(header.complement_ok);
  EXPECT_EQ(header.complement, good[0xBD] ^ 0x01);
  EXPECT_EQ(header.expected_complement, good[0xBD]);

  // A changed title byte breaks the complement; a changed fixed byte breaks both.
  std::vector<unsigned char> bad_title = good;
  bad_title[0xA0] = 'X';
  EXPECT_FALSE(decode_rom_header(bad_title.data()).complement_ok);
  std::vector<unsigned char> bad_fixed = good;
  bad_fixed[0xB2] = 0x00;
  header = decode_rom_header(bad_fixed.data());
  EXPECT_FALSE(header.fixed_byte_ok);
  EXPECT_FALSE(header.complement_ok);
}

TEST(RomHeader, NamesAreEscaped) {
  struct Case {
    std::vector<unsigned char> bytes;
    std::string shown;
  };
  const Case cases[] = {
      {{'A', 'B', 0, 0}, "AB"},                            // zero padding dropped
      {{0, 'A', 0}, "\\x00A"},                            // a zero inside is shown
      {{'"', '\\', ' ', '~'}, "\\x22\\x5C ~"},            // quotes and backslashes cannot mislead
      {{0x1B, '[', '2', 'J'}, "\\x1B[2J"},                // no terminal control
      {{0xC3, 0xA9, 0x7F}, "\xC3\xA9\\x7F"},              // UTF-8 text as it is; DEL is a control
  };
  for (const Case& c : cases) {
    char text[4 * 8 + 1];
    escape_header_text(c.bytes.data(), c.bytes.size(), text);
    EXPECT_EQ(text, c.shown);
  }
}

}  // namespace
