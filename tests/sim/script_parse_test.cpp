// The target script's text format: what each line turns into, and the
// lines it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/script/sim_script_parser.h"

namespace sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Feeds script text to parse_target_script() and compares the entries, or the error message, with
// what is expected. Accepted requests are checked field by field, then line counting across
// skipped lines, then refusals by a part of their message. Each call gets a fresh entry list and
// error string, so no case depends on another. padded() builds the expected block: the text filled
// with zeros to words * 4 bytes, the form in which the entries hold their data.
Bytes padded(const std::string& text, std::size_t words) {
  Bytes bytes(text.begin(), text.end());
  bytes.resize(words * 4, 0);
  return bytes;
}

// Expected fields of one entry. The defaults suit the requests without an origin, a descriptor or
// a close flag, so that a row can stop after value.
struct GoodLine {
  const char* line;
  ScriptKind kind;
  std::uint32_t words;
  Bytes block;
  std::uint32_t value;
  std::uint32_t origin = 0;
  ScriptDescriptor fd = {};
  bool close = false;
};

TEST(ScriptParse, EachRequestForm) {
  const std::string opens = "open \"a\" mode=1\nopen \"b\" mode=2\n";  // two opens for fd=@N
  // The expected expansion of "0123456789"*30: 300 bytes fill 75 words exactly, which leaves no
  // room for a closing zero byte.
  std::string digits300;
  for (int i = 0; i < 30; ++i) digits300 += "0123456789";
  // What value holds depends on the request: the mode for open, the byte count for read and write,
  // the offset for seek, the number itself for word, wait and exit. For write it is the length
  // before padding: "hello" gives 5 with a block of 2 words. Negative numbers are kept as 32-bit
  // two's complement, so offset=-4 is 0xFFFFFFFC. Without words=, text gets room for a zero byte:
  // "dir/f.txt" is 9 + 1 bytes, hence 3 words.
  const GoodLine lines[] = {
      {"print \"Hi!\\n\"", SCRIPT_PRINT, 2, padded("Hi!\n", 2), 0},
      {"print \"abc\"", SCRIPT_PRINT, 1, padded("abc", 1), 0},  // the zero byte fits in the word
      {"print \"abcd\"", SCRIPT_PRINT, 2, padded("abcd", 2), 0},
      {"print \"abcd\" words=1", SCRIPT_PRINT, 1, padded("abcd", 1), 0},  // no zero byte
      {"print \"0123456789\"*30 words=75", SCRIPT_PRINT, 75, padded(digits300, 75), 0},  // no zero byte
      {"print \"a\" \"\\x00\\x7f\" words=3", SCRIPT_PRINT, 3, Bytes{'a', 0, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"open \"dir/f.txt\" mode=0x602", SCRIPT_OPEN, 3, padded("dir/f.txt", 3), 0x602},
      {"open \"x\" mode=-1 words=4", SCRIPT_OPEN, 4, padded("x", 4), 0xFFFFFFFF},
      {"close fd=3", SCRIPT_CLOSE, 0, {}, 0, 0, {false, 3}},
      {"close fd=@2", SCRIPT_CLOSE, 0, {}, 0, 0, {true, 2}},
      {"read fd=@1 count=300k", SCRIPT_READ, 0, {}, 300 * 1024, 0, {true, 1}},
      {"read fd=-1 count=0", SCRIPT_READ, 0, {}, 0, 0, {false, 0xFFFFFFFF}},
      {"write fd=4 \"hello\"", SCRIPT_WRITE, 2, padded("hello", 2), 5, 0, {false, 4}},
      {"write fd=4 hex:00ff10", SCRIPT_WRITE, 1, Bytes{0x00, 0xFF, 0x10, 0x00}, 3, 0, {false, 4}},
      {"write fd=4 count=6", SCRIPT_WRITE, 2, Bytes{0, 1, 2, 3, 4, 5, 0, 0}, 6, 0, {false, 4}},
      {"seek fd=@1 offset=-4 origin=2", SCRIPT_SEEK, 0, {}, 0xFFFFFFFC, 2, {true, 1}},
      {"idle  # the idle word", SCRIPT_IDLE, 0, {}, 0},
      {"word 0xF0F0F0FF", SCRIPT_WORD, 0, {}, 0xF0F0F0FF},
      {"word -2", SCRIPT_WORD, 0, {}, 0xFFFFFFFE},
      {"wait 5", SCRIPT_WAIT, 0, {}, 5},
      {"exit 3", SCRIPT_EXIT, 0, {}, 3},
      {"exit -1", SCRIPT_EXIT, 0, {}, 0xFFFFFFFF},
      {"end", SCRIPT_END, 0, {}, 0},
      {"end close", SCRIPT_END, 0, {}, 0, 0, {}, true},
  };
  for (const GoodLine& c : lines) {
    SCOPED_TRACE(c.line);
    std::vector<ScriptEntry> entries;
    std::string error;
    ASSERT_TRUE(parse_target_script(opens + c.line + "\n", &entries, &error)) << error;
    ASSERT_EQ(entries.size(), 3u);
    const ScriptEntry& entry = entries[2];
    EXPECT_EQ(entry.kind, c.kind);
    EXPECT_EQ(entry.line, 3);
    EXPECT_EQ(entry.words, c.words);
    EXPECT_EQ(entry.block, c.block);
    EXPECT_EQ(entry.value, c.value);
    EXPECT_EQ(entry.origin, c.origin);
    EXPECT_EQ(entry.fd.from_open, c.fd.from_open);
    // With from_open set this is the number of an earlier open, counted from 1; otherwise it is
    // the descriptor as written, so fd=@2 and fd=2 differ only in the flag.
    EXPECT_EQ(entry.fd.value, c.fd.value);
    EXPECT_EQ(entry.close, c.close);
  }
}

TEST(ScriptParse, CommentsAndBlankLinesAreSkipped) {
  std::vector<ScriptEntry> entries;
  std::string error;
  ASSERT_TRUE(parse_target_script("# a script\n\n   \nprint \"# not a comment\"  # a comment\nidle\n", &entries,
                                  &error))
      << error;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].line, 4);
  // A # inside quotes is text. Its 15 characters and the zero byte make 4 words.
  EXPECT_EQ(entries[0].block, padded("# not a comment", 4));
  EXPECT_EQ(entries[1].line, 5);
}

// Only a part of each message is compared, so its other wording may change freely. Where the part
// begins with a line number, that number is checked as well.
TEST(ScriptParse, RefusesBadLines) {
  struct BadLine {
    const char* script;
    const char* message_part;
  };
  // Several rows sit just past a limit: "abcde" is 5 bytes for a 4-byte word, and 0x1FFFFFFFF
  // needs 33 bits. A minus sign is refused for wait, though word and exit take one. An fd=@N must
  // name an open above it, so @2 after a single open fails. Both end and exit must be the last
  // request.
  const BadLine cases[] = {
      {"jump 3", "line 1: unknown request"},
      {"print \"abc", "unterminated string"},
      {"print \"\\q\"", "unknown escape"},
      {"print \"\\x4\"", "\\x needs two hex digits"},
      {"print \"ab\"*x", "bad repetition count \"x\""},
      {"print \"ab\"*-1", "bad repetition count \"-1\""},
      {"print \"ab\"*9m", "bad repetition count \"9m\""},  // past the largest block
      {"print \"abcde\" words=1", "longer than words=1"},
      {"open \"f\"", "needs mode="},
      {"open mode=1", "needs a file name"},
      {"close fd=@1", "names an open that comes later"},
      {"open \"a\" mode=0\nread fd=@2 count=1", "line 2: fd=@2 names an open"},
      {"read fd=3", "needs count="},
      {"read count=3", "needs fd="},
      {"write fd=1 \"x\" count=1", "either data"},
      {"write fd=1", "either data"},
      {"write fd=1 hex:123", "even number"},
      {"seek fd=1 offset=0", "needs origin="},
      // Each request refuses what its form does not list.
      {"idle fd=3", "does not take"},
      {"print \"a\" mode=1", "does not take"},
      {"print \"a\" extra", "does not take"},
      {"open \"a\" mode=1 fd=2", "does not take"},
      {"close fd=1 count=2", "does not take"},
      {"read fd=1 count=1 \"x\"", "does not take"},
      {"write fd=1 \"x\" origin=0", "does not take"},
      {"seek fd=1 offset=0 origin=0 words=1", "does not take"},
      {"word 1 2", "does not take"},
      {"wait 1 mode=0", "does not take"},
      {"end close now", "does not take"},
      {"word", "needs one number"},
      {"word 0x1FFFFFFFF", "needs one number"},
      {"wait -1", "needs one number"},
      {"end now", "only the word close"},
      {"end\nidle", "line 2: nothing may follow"},
      {"exit 1\nend", "line 2: nothing may follow \"exit\""},
      {"exit", "needs one number"},
      {"exit 1 2", "does not take"},
      {"print \"a\" colour=red", "unknown key"},
      {"read fd=1 count=lots", "bad value"},
  };
  for (const BadLine& c : cases) {
    SCOPED_TRACE(c.script);
    std::vector<ScriptEntry> entries;
    std::string error;
    EXPECT_FALSE(parse_target_script(c.script, &entries, &error));
    EXPECT_NE(error.find(c.message_part), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace sim
