// Text from outside the tool as messages show it: UTF-8 text as it is, and
// \xNN for whatever could move the cursor, end the line, turn the line
// around, or is not text at all.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "run/outside_text.h"

namespace {

std::string escaped(const std::string& text, bool quoted = false) {
  char out[4 * 64 + 1];
  const std::size_t length = escape_outside_text(text.data(), text.size(), quoted, out, sizeof out);
  EXPECT_EQ(length, std::strlen(out));
  return out;
}

TEST(OutsideText, WhatIsShownAsItIsAndWhatIsEscaped) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"dump (World).gba", "dump (World).gba"},
      {"日本 Ωmega é", "日本 Ωmega é"},                        // valid UTF-8 stays
      {"a\nb\tc\x1B[2J\x7F", "a\\x0Ab\\x09c\\x1B[2J\\x7F"},  // C0 controls and DEL
      {"x\xC2\x85y\xC2\x9F\xC2\xA0", "x\\xC2\\x85y\\xC2\\x9F\xC2\xA0"},  // C1 (U+0085, U+009F); U+00A0 is text
      {"\xE2\x80\xAA\xE2\x80\xAE\xE2\x80\xAF", "\\xE2\\x80\\xAA\\xE2\\x80\\xAE\xE2\x80\xAF"},  // U+202A-E; U+202F is text
      {"\xE2\x81\xA5\xE2\x81\xA6\xE2\x81\xA9\xE2\x81\xAA",
       "\xE2\x81\xA5\\xE2\\x81\\xA6\\xE2\\x81\\xA9\xE2\x81\xAA"},  // U+2066-9 only
      {"\xFF\xFEok", "\\xFF\\xFEok"},                  // not UTF-8 at all
      {"\xC3(", "\\xC3("},                             // a sequence cut short
      {"\xC0\xAF\xE0\x80\xAF", "\\xC0\\xAF\\xE0\\x80\\xAF"},  // overlong forms
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},             // a surrogate
      {"\xF4\x90\x80\x80\xF0\x9F\x98\x80", "\\xF4\\x90\\x80\\x80\xF0\x9F\x98\x80"},  // past U+10FFFF; an emoji
      {std::string("a\0b", 3), "a\\x00b"},
      {"C:\\dumps\\\"x\"", "C:\\dumps\\\"x\""},         // names keep their quotes and backslashes
  };
  for (const Case& c : cases) EXPECT_EQ(escaped(c.text), c.shown) << c.text;
  // Between quotes, quotes and backslashes cannot mislead either.
  EXPECT_EQ(escaped("say \"hi\" \\ 日本", true), "say \\x22hi\\x22 \\x5C 日本");
}

TEST(OutsideText, CutOnlyBetweenWholeCharacters) {
  char out[8];
  // "ab" and one escaped byte fill 6 bytes; the next escape would not fit.
  EXPECT_EQ(escape_outside_text("ab\x01\x02", 4, false, out, sizeof out), 6u);
  EXPECT_STREQ(out, "ab\\x01");
  // A three-byte character that does not fit whole is left out whole.
  EXPECT_EQ(escape_outside_text("abcde日", 8, false, out, sizeof out), 5u);
  EXPECT_STREQ(out, "abcde");
  // Names for messages: several at once stay apart.
  const char* first = shown_file_name("one\n");
  const char* second = shown_file_name("two\xE2\x80\xAE");
  EXPECT_STREQ(first, "one\\x0A");
  EXPECT_STREQ(second, "two\\xE2\\x80\\xAE");
}

}  // namespace
