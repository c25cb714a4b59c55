// The names fr DIR/ and sr DIR/ make from outside text (a ROM header, a
// database entry): taken exactly as they stand by both builds' file
// systems, whatever the text holds.
#include "cart/dump_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "link/protocol_sizes.h"

namespace {

TEST(DumpName, OutsideTextBecomesANameBothSystemsTake) {
  struct Case {
    const char* why;
    std::string text;
    std::string stem;
  };
  const Case cases[] = {
      {"a database name stays", "Title (Region)", "Title (Region)"},
      {"UTF-8 stays", "日本 Game", "日本 Game"},
      {"every character Windows refuses", "a<b>c:d\"e/f\\g|h?i*j", "a_b_c_d_e_f_g_h_i_j"},
      {"control characters, C0 and C1", std::string("a\x01") + "b\x7F" + "c\xC2\x85" + "d", "a_b_c_d"},
      {"bytes that are not UTF-8", "a\xFF" "b\xC3" "c\xED\xA0\x80", "a_b_c___"},
      {"leading and trailing dots and spaces", " ..Game. . ", "Game"},
      {"a device name, any case, whatever follows a dot", "nul", "_nul"},
      {"COM with a digit", "COM1.part", "_COM1.part"},
      {"LPT with spaces before the dot", "LPT9  .x", "_LPT9  .x"},
      {"not a device name", "CONSOLE", "CONSOLE"},
      {"nothing left", " . ", "dump"},
      {"a relative step", "..", "dump"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(safe_file_stem(c.text), c.stem);
  }
}

TEST(DumpName, ALongNameIsCutBetweenCharacters) {
  std::string text(149, 'a');
  text += "日本";  // 3 bytes each: the first one crosses byte 150
  EXPECT_EQ(safe_file_stem(text), std::string(149, 'a'));
  EXPECT_EQ(safe_file_stem(std::string(149, 'a') + " . bcd"), std::string(149, 'a'));
  EXPECT_EQ(safe_file_stem(std::string(400, 'x')).size(), 150u);
}

TEST(DumpName, TheHeaderGivesTitleGameCodeAndVersion) {
  unsigned char header[ROM_HEADER_SIZE] = {};
  std::memcpy(header + ROM_HEADER_TITLE_AT, "WRENLO DEMO", 11);
  std::memcpy(header + ROM_HEADER_GAME_CODE_AT, "AWDE", 4);
  header[ROM_HEADER_VERSION_AT] = 0;
  EXPECT_EQ(header_file_stem(header), "WRENLO_DEMO-AWDE-v0");
  // A title with a separator and a zero byte inside it, version 12.
  std::memcpy(header + ROM_HEADER_TITLE_AT, "A/B\0C", 5);
  std::memset(header + ROM_HEADER_TITLE_AT + 5, 0, 7);
  header[ROM_HEADER_VERSION_AT] = 12;
  EXPECT_EQ(header_file_stem(header), "A_B_C-AWDE-v12");
}

}  // namespace
