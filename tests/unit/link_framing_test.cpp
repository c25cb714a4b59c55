// The link's messages, byte for byte, over a recording backend.
#include <gtest/gtest.h>

#include <vector>

#include "link/cable_backend.h"
#include "link/link.h"
#include "recording_backend.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int COMMAND = 0, IN = 1, OUT = 2;

// The calls made while connecting are dropped, so each test's expected list begins with its own
// first message.
class LinkFraming : public ::testing::Test {
 protected:
  void SetUp() override {
    recording_backend::install();
    connect_cable();
    recording_backend::calls().clear();
  }
  void TearDown() override { recording_backend::uninstall(); }
  std::vector<PipeCall>& calls() { return recording_backend::calls(); }
};

// A register message is 03 and the register number; a write sets the top bit of that number,
// turning 2 into 0x82, and appends the value low byte first. The write is followed by a four-byte
// read too, which must be taken or it would answer the next message.
TEST_F(LinkFraming, RegisterMessages) {
  recording_backend::queue_word(0xA1B2C3D4);
  EXPECT_EQ(read_register(1), 0xA1B2C3D4u);
  write_register(2, 0xFEDCBA98);
  EXPECT_EQ(calls(), (std::vector<PipeCall>{
                         write_call(COMMAND, {0x03, 0x01}),
                         read_call(IN, 4),
                         write_call(COMMAND, {0x03, 0x82, 0x98, 0xBA, 0xDC, 0xFE}),
                         read_call(IN, 4),
                     }));
}

// The command message is two header bytes and four 32-bit words, 18 bytes in all. Three result
// words are then fetched by an ordinary block read of 12 bytes.
TEST_F(LinkFraming, LoaderCommandWithResultWords) {
  std::uint8_t result[12];
  loader_command(0xFFFF0001, 0, 0, 0, result, 3);
  Bytes message = {0x00, 0x04, 0x01, 0x00, 0xFF, 0xFF};
  message.resize(18, 0);
  EXPECT_EQ(calls(), (std::vector<PipeCall>{
                         write_call(COMMAND, message),
                         write_call(COMMAND, {0x01, 0x03, 0x00}),
                         read_call(IN, 12),
                     }));
}

// With a result count of 0 there must be no block read at all, not even an empty one.
TEST_F(LinkFraming, LoaderCommandFieldsAndNoResult) {
  loader_command(0xFFFF0012, 0x08000100, 0x4000, 0, nullptr, 0);
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(hex(calls()[0].bytes), "00 04 12 00 FF FF 00 01 00 08 00 40 00 00 00 00 00 00");
}

TEST_F(LinkFraming, WordTransfers) {
  send_word(0x12345678);
  recording_backend::queue_word(0x0BADF00D);
  EXPECT_EQ(receive_word(), 0x0BADF00Du);
  EXPECT_EQ(calls(), (std::vector<PipeCall>{
                         write_call(COMMAND, {0x02, 0x01, 0x00}),
                         write_call(OUT, {0x78, 0x56, 0x34, 0x12}),
                         write_call(COMMAND, {0x01, 0x01, 0x00}),
                         read_call(IN, 4),
                     }));
}

TEST_F(LinkFraming, BlockTransfersOfZeroAndMaximumCount) {
  // 65535 is the largest count the two-byte field can hold. The 262140-byte buffer is static to
  // keep it off the stack.
  static std::uint8_t big[65535 * 4];
  send_words(big, 0);
  receive_words(big, 65535);
  ASSERT_EQ(calls().size(), 4u);
  EXPECT_EQ(calls()[0], write_call(COMMAND, {0x02, 0x00, 0x00}));
  EXPECT_EQ(calls()[1], write_call(OUT, {}));
  EXPECT_EQ(calls()[2], write_call(COMMAND, {0x01, 0xFF, 0xFF}));
  EXPECT_EQ(calls()[3], read_call(IN, 262140));
}

// Five meaningful bytes, then zeros, whatever an earlier message of the
// run left in the message area.
TEST_F(LinkFraming, LongReadRequests) {
  struct Case {
    std::uint32_t chunk_bytes;
    Bytes head;
    bool after_loader_command;
  };
  // The count is in words: 0x1000 bytes are 1024 words, sent as 00 04, and 5 bytes round up to 2.
  // The third case first sends a loader command with nonzero fields, so stale bytes would show up
  // among the zeros.
  for (const Case& c : {Case{0x1000, {0x01, 0x00, 0x04, 0x07, 0x00}, false},
                        Case{5, {0x01, 0x02, 0x00, 0x07, 0x00}, false},
                        Case{0x1000, {0x01, 0x00, 0x04, 0x07, 0x00}, true}}) {
    if (c.after_loader_command) loader_command(0xFFFF0012, 0x08ABCDEF, 0x12345678, 0xFFFFFFFF, nullptr, 0);
    calls().clear();
    send_long_read_request(words_for_bytes(c.chunk_bytes));
    ASSERT_EQ(calls().size(), 1u);
    Bytes expected = c.head;
    expected.resize(64, 0x00);
    EXPECT_EQ(calls()[0].bytes, expected);
  }
}

}  // namespace
