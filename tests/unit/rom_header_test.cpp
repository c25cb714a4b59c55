// The digests and the ROM header decoder on their own: libgcrypt's CRC32
// and SHA-1 against the published test vectors, fed whole and in pieces;
// the header's fields, its two checks and the escaping of names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cart/rom_header.h"
#include "dump_facts.h"
#include "run/data_hashes.h"

namespace {

struct Digests {
  std::string crc32;
  std::string sha1;
};

Digests digest_in_pieces(const std::string& text, std::size_t piece) {
  hashes_start();
  for (std::size_t at = 0; at < text.size(); at += piece)
    hashes_add(text.data() + at, std::min(piece, text.size() - at));
  char crc32[9];
  char sha1[41];
  hashes_finish(crc32, sha1);
  return {crc32, sha1};
}

TEST(DataHashes, PublishedTestVectors) {
  struct Case {
    std::string text;
    std::string crc32, sha1;
  };
  const Case cases[] = {
      {"", "00000000", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"123456789", "cbf43926", "f7c3bc1d808e04732adf679965ccc34ca7ae3441"},
      {"abc", "352441c2", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "171a3f5f",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Whole, then in pieces that do not divide the text: the same digests,
    // and a second stream starts from nothing.
    for (std::size_t piece : {std::size_t{1000}, std::size_t{7}, std::size_t{1}}) {
      const Digests got = digest_in_pieces(c.text, piece);
      EXPECT_EQ(got.crc32, c.crc32) << piece;
      EXPECT_EQ(got.sha1, c.sha1) << piece;
    }
  }
  // The tests' own digests (zlib, nettle) agree on a longer input.
  std::string long_text(100000, '\0');
  for (std::size_t i = 0; i < long_text.size(); ++i) long_text[i] = static_cast<char>(i * 31 + (i >> 8));
  const std::vector<unsigned char> bytes(long_text.begin(), long_text.end());
  const Digests got = digest_in_pieces(long_text, 4096);
  EXPECT_EQ(got.crc32, crc32_of(bytes));
  EXPECT_EQ(got.sha1, sha1_of(bytes));
}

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
      {{0xC3, 0xA9, 0x7F}, "\\xC3\\xA9\\x7F"},            // nothing past ASCII
  };
  for (const Case& c : cases) {
    char text[4 * 8 + 1];
    escape_header_text(c.bytes.data(), c.bytes.size(), text);
    EXPECT_EQ(text, c.shown);
  }
}

}  // namespace
