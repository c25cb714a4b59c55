// The digests on their own: libgcrypt's CRC32 and SHA-1 against the
// published test vectors, fed whole and in pieces, and against the tests'
// own digests.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

}  // namespace
