// The frame parser on its own: complete frames, partial frames, bad bytes,
// and arbitrary input.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "sim/sim_frames.h"

namespace sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Drives parse_host_frame() three ways: a table of single buffers, one stream parsed whole and
// then again as its bytes arrive, and seeded random input. The caller owns the buffer and the
// position in it: it advances by the returned size after a frame, and waits for more bytes when
// that size exceeds what it holds. The tests share no state; only the table test uses this struct,
// whose last three fields count only for complete frames.
struct ParseCase {
  const char* name;
  Bytes bytes;
  ParseStatus status;
  std::size_t size;
  std::uint8_t type = 0;
  std::uint8_t pipe = 0;
  std::uint32_t value = 0;
};

TEST(FrameParser, ParsesCompleteAndPartialFrames) {
  // The size is that of the whole frame, not of what is missing: a W header announcing 3 bytes
  // gives 6 + 3 = 9, with or without part of the data. Bytes after the frame, such as the 'X'
  // behind O, are not counted. Numbers are little-endian, so 08 00 22 00 is 0x220008. The largest
  // payload accepted is 0x3FFFC (262140); one more is an error even before any data arrives.
  const ParseCase cases[] = {
      {"nothing", {}, PARSE_NEED_MORE, 1},
      {"O without pipe", {'O'}, PARSE_NEED_MORE, 2},
      {"O", {'O', 2, 'X'}, PARSE_FRAME, 2, 'O', 2},
      {"P short", {'P', 0, 0x08, 0x00}, PARSE_NEED_MORE, 6},
      {"P", {'P', 1, 0x08, 0x00, 0x22, 0x00}, PARSE_FRAME, 6, 'P', 1, 0x220008},
      {"R", {'R', 1, 0x00, 0x10, 0x00, 0x00}, PARSE_FRAME, 6, 'R', 1, 0x1000},
      {"W header only", {'W', 0, 3, 0, 0, 0}, PARSE_NEED_MORE, 9},
      {"W partial data", {'W', 0, 3, 0, 0, 0, 1, 1}, PARSE_NEED_MORE, 9},
      {"W", {'W', 0, 3, 0, 0, 0, 1, 1, 0, 'O'}, PARSE_FRAME, 9, 'W', 0, 3},
      {"W empty", {'W', 2, 0, 0, 0, 0}, PARSE_FRAME, 6, 'W', 2, 0},
      {"W largest", {'W', 2, 0xFC, 0xFF, 0x03, 0x00}, PARSE_NEED_MORE, 6 + 262140},
      {"W too long", {'W', 2, 0xFD, 0xFF, 0x03, 0x00}, PARSE_ERROR, 0},
      {"D is the peer's", {'D', 1, 0, 0, 0, 0}, PARSE_ERROR, 0},
      {"unknown type", {'x'}, PARSE_ERROR, 0},
      {"zero byte", {0}, PARSE_ERROR, 0},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    HostFrame frame;
    ParseResult result = parse_host_frame(c.bytes.data(), c.bytes.size(), MAX_FRAME_PAYLOAD, &frame);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.size, c.size);
    EXPECT_EQ(result.error != nullptr, c.status == PARSE_ERROR);
    if (c.status != PARSE_FRAME) continue;
    EXPECT_EQ(frame.type, c.type);
    EXPECT_EQ(frame.pipe, c.pipe);
    EXPECT_EQ(frame.value, c.value);
    if (c.type == 'W') {
      // The data pointer refers into the caller's buffer, past the type, the pipe and the four
      // length bytes, so it is valid only as long as that buffer.
      EXPECT_EQ(frame.data, c.bytes.data() + 6);
    }
  }
}

// A stream cut at every possible place parses into the same frames as the
// whole stream: the parser never takes a frame before all of it is there.
TEST(FrameParser, ByteByByteFeedingYieldsTheSameFrames) {
  Bytes stream = {'O', 0, 'P', 0, 8, 0, 0x22, 0, 'W', 0, 2, 0, 0, 0, 3, 1, 'R', 1, 4, 0, 0, 0,
                  'W', 2, 5, 0, 0, 0, 1, 2, 3, 4, 5, 'W', 2, 0, 0, 0, 0};
  // Type, pipe, value and start offset of each frame; the offset makes a frame found at the wrong
  // place fail the comparison.
  std::vector<std::vector<std::uint32_t>> whole;
  std::size_t at = 0;
  while (at < stream.size()) {
    HostFrame frame;
    ParseResult result = parse_host_frame(stream.data() + at, stream.size() - at, MAX_FRAME_PAYLOAD, &frame);
    ASSERT_EQ(result.status, PARSE_FRAME);
    whole.push_back({frame.type, frame.pipe, frame.value, static_cast<std::uint32_t>(at)});
    at += result.size;
  }
  ASSERT_EQ(whole.size(), 6u);

  std::vector<std::vector<std::uint32_t>> fed;
  std::size_t start = 0;
  for (std::size_t available = 1; available <= stream.size(); ++available) {
    HostFrame frame;
    ParseResult result = parse_host_frame(stream.data() + start, available - start, MAX_FRAME_PAYLOAD, &frame);
    if (result.status == PARSE_NEED_MORE) {
      // A size no larger than what is already there would leave a caller waiting for bytes it has.
      EXPECT_GT(result.size, available - start);
      continue;
    }
    ASSERT_EQ(result.status, PARSE_FRAME);
    fed.push_back({frame.type, frame.pipe, frame.value, static_cast<std::uint32_t>(start)});
    // One parse per added byte is enough, as a frame completes on its last byte; the next one then
    // starts at the end of the available bytes.
    start += result.size;
  }
  EXPECT_EQ(fed, whole);
}

// Arbitrary bytes: every answer stays inside the input and makes progress.
TEST(FrameParser, ArbitraryInputStaysInBounds) {
  std::mt19937 random(12345);
  for (int round = 0; round < 2000; ++round) {
    Bytes input(random() % 40);
    for (auto& byte : input) {
      std::uint32_t pick = random() % 8;
      // Half the bytes are type letters and the rest are 0 to 7, so that valid headers with small
      // lengths turn up among the bad ones.
      byte = pick < 4 ? static_cast<std::uint8_t>("OPWR"[pick]) : static_cast<std::uint8_t>(random() % 8);
    }
    std::size_t at = 0;
    while (at < input.size()) {
      HostFrame frame;
      ParseResult result = parse_host_frame(input.data() + at, input.size() - at, 16, &frame);
      if (result.status == PARSE_FRAME) {
        ASSERT_GE(result.size, 2u);
        ASSERT_LE(result.size, input.size() - at);
        if (frame.type == 'W') {
          ASSERT_LE(frame.value, 16u);
          // The payload must end exactly where the frame does.
          ASSERT_EQ(frame.data + frame.value, input.data() + at + result.size);
        }
        at += result.size;
      } else if (result.status == PARSE_NEED_MORE) {
        ASSERT_GT(result.size, input.size() - at);
        break;
      } else {
        ASSERT_NE(result.error, nullptr);
        // Skipping a single byte after an error lets the parser be tried at the next offset too.
        ++at;
      }
    }
  }
}

}  // namespace
}  // namespace sim
