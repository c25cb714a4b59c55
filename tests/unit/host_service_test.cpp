// The host service loop's traffic over a recording backend: the request
// poll, the text area, and the block shapes of reads and writes, including
// counts beyond one transfer. The file behaviour itself is checked end to end
// against the simulator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/cable_backend.h"
#include "link/link.h"
#include "platform/platform.h"
#include "recording_backend.h"
#include "run/transfer_buffer.h"
#include "services/program_files.h"
#include "services/serve_program.h"
#include "temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The words written on the out pipe by send_word replies.
std::vector<std::uint32_t> reply_words() {
  std::vector<std::uint32_t> words;
  for (const PipeCall& call : recording_backend::calls()) {
    // A reply is recognised by its shape alone, four bytes on pipe 2, so a data block of exactly
    // one word would be counted as well. The read cases below use blocks of 0, 12, 37852 and
    // 262140 bytes to stay distinct from it.
    if (call.kind == 'W' && call.pipe == 2 && call.length == 4) {
      const Bytes& b = call.bytes;
      // The low byte comes first. The top byte is widened to unsigned before the shift, because a
      // value of 0x80 or more shifted by 24 would not fit a signed int.
      words.push_back(b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24);
    }
  }
  return words;
}

// A request as the target sends it: REG_STATUS says one is waiting, then
// the code and its words.
void queue_request(std::initializer_list<std::uint32_t> words) {
  recording_backend::queue_word(0);
  for (std::uint32_t word : words) recording_backend::queue_word(word);
}

Bytes pattern(std::size_t length, std::uint8_t seed) {
  Bytes bytes(length);
  // The i / 251 term keeps the bytes from repeating every 256: byte 0 is seed, byte 256 is seed +
  // 1. Without it, data taken from an offset wrong by a multiple of 256 would still compare equal.
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
  return bytes;
}

std::string printed_by_next_request() {
  ::testing::internal::CaptureStdout();
  serve_next_request();
  return ::testing::internal::GetCapturedStdout();
}

class HostService : public ::testing::Test {
 protected:
  void SetUp() override {
    forget_program_files();
    recording_backend::install();
    connect_cable();
    // Cleared last, so that the open and prepare calls of connect_cable do not stand in front of
    // the traffic a test compares.
    recording_backend::calls().clear();
  }
  void TearDown() override { recording_backend::uninstall(); }
  TempDir dir;
};

// One call of serve_next_request makes one status poll. With no request waiting it ends there;
// otherwise it fetches the code word with a one-word block read. An idle or unknown code gets no
// reply, so nothing appears on the out pipe.
TEST_F(HostService, PollsWhileNoRequestThenDropsIdleAndUnknownCodes) {
  for (int i = 0; i < 3; ++i) recording_backend::queue_word(STATUS_NO_REQUEST);
  queue_request({HOST_IDLE});
  queue_request({0});
  queue_request({0xF0F0F007});
  for (int i = 0; i < 6; ++i) serve_next_request();
  EXPECT_EQ(pipe_traffic(), (std::vector<std::string>{
                           "03 00", "R4", "03 00", "R4", "03 00", "R4",
                           "03 00", "R4", "01 01 00", "R4",
                           "03 00", "R4", "01 01 00", "R4",
                           "03 00", "R4", "01 01 00", "R4",
                       }));
}

std::vector<unsigned> poll_pauses;
// Takes the place of sleep_ms, so the test sees the length of each pause without waiting for it.
void note_poll_pause(unsigned milliseconds) { poll_pauses.push_back(milliseconds); }

// The pause between polls that find no request doubles from the short first
// one up to the longest, and starts short again after every request: a
// program that computes between requests is served at once each time.
TEST_F(HostService, PollPauseStartsShortAgainAfterEveryRequest) {
  poll_pauses.clear();
  service_poll_pause = note_poll_pause;
  auto busy_polls = [](int polls) {
    for (int i = 0; i < polls; ++i) recording_backend::queue_word(STATUS_NO_REQUEST);
  };
  // The leading request brings the pause back to its short start, whatever polls an earlier test
  // in the same process made.
  queue_request({HOST_IDLE});
  busy_polls(9);
  queue_request({HOST_IDLE});
  busy_polls(3);
  queue_request({0});
  busy_polls(1);
  // Sixteen calls for sixteen queued statuses: nine, three and one empty polls, plus three
  // requests. Only the thirteen empty polls may leave a pause in the list.
  for (int i = 0; i < 9 + 1 + 3 + 1 + 1 + 1; ++i) serve_next_request();
  // The hook is shared by the whole process, so it is put back before later tests run.
  service_poll_pause = sleep_ms;
  // Doubling after 64 would give 128, which the limit holds at 100; each later 1 follows a served
  // request.
  EXPECT_EQ(poll_pauses, (std::vector<unsigned>{1, 2, 4, 8, 16, 32, 64, 100, 100, 1, 2, 4, 1}));
}

TEST_F(HostService, PrintShowsTheTextUpToItsZeroByte) {
  queue_request({HOST_PRINT, 2});
  recording_backend::queue_reply({0x48, 0x69, 0x21, 0x0A, 0, 0, 0, 0});
  EXPECT_EQ(printed_by_next_request(), "Hi!\n");
  EXPECT_EQ(pipe_traffic(), (std::vector<std::string>{"03 00", "R4", "01 01 00", "R4", "01 01 00", "R4", "01 02 00", "R8"}));
}

// The count is in words and the text area holds 256 bytes. Whatever is announced must be read off
// the pipe, even the part that is not printed, or the leftover bytes would be taken for the next
// request. For 70000 words the first block carries 65535 (262140 bytes) and the second 4465, which
// is 0x1171 and goes out as 71 11, for 17860 bytes.
TEST_F(HostService, TextThatOverrunsOrLacksItsZeroByte) {
  struct Case {
    const char* what;
    std::uint32_t count;
    Bytes sent;
    std::string printed;
    std::vector<std::string> blocks;  // headers and reads after the count word
  };
  auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  std::string long_text(300, 'x');
  for (std::size_t i = 0; i < long_text.size(); ++i) long_text[i] = static_cast<char>('A' + i % 26);
  const Case cases[] = {
      {"no words", 0, {}, "", {"01 00 00", "R0"}},
      {"no zero within the words", 2, text("ABCDEFGH"), "ABCDEFGH", {"01 02 00", "R8"}},
      // Fewer words than before: the earlier EFGH must not show.
      {"shorter text after a longer one", 1, text("WXYZ"), "WXYZ", {"01 01 00", "R4"}},
      {"exactly the buffer, no zero", 64, text(long_text.substr(0, 256)), long_text.substr(0, 256),
       {"01 40 00", "R256"}},
      // One word past the area: it must pass through the transfer buffer too.
      {"one word more than the buffer", 65, text(long_text.substr(0, 260)), long_text.substr(0, 256),
       {"01 41 00", "R260"}},
      {"more than the buffer", 75, text(long_text), long_text.substr(0, 256), {"01 4B 00", "R300"}},
      {"more than one transfer", 70000, text(long_text), long_text.substr(0, 256),
       {"01 FF FF", "R262140", "01 71 11", "R17860"}},
  };
  // The cases run in order within one process, because the shorter text only proves something
  // after ABCDEFGH has filled the area.
  for (const Case& c : cases) {
    recording_backend::calls().clear();
    queue_request({HOST_PRINT, c.count});
    if (!c.sent.empty()) recording_backend::queue_reply(c.sent);
    EXPECT_EQ(printed_by_next_request(), c.printed) << c.what;
    std::vector<std::string> expected = {"03 00", "R4", "01 01 00", "R4", "01 01 00", "R4"};
    expected.insert(expected.end(), c.blocks.begin(), c.blocks.end());
    EXPECT_EQ(pipe_traffic(), expected) << c.what;
  }
}

// A reply is the byte count as one word, then the data in a block rounded up to whole words: ten
// bytes travel as three words, 12 bytes. The block is sent even when it is empty, at end of file
// and after the failure reply 0xFFFFFFFF. The first two cases consume 10 + 262140 bytes, so 37850
// remain, which makes 9463 words (0x24F7) or 37852 bytes.
TEST_F(HostService, ReadRepliesAndBlockShapes) {
  const Bytes content = pattern(300000, 3);
  write_file_bytes(dir.file("data"), content);
  HostOpenRefusal refusal;
  const int fd = host_open(dir.file("data").c_str(), HostOpenMode{.read = true}, &refusal);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(remember_program_file(fd));
  struct Case {
    const char* what;
    std::uint32_t fd;
    std::uint32_t count;
    std::uint32_t reply;
    std::vector<std::string> block;
  };
  const std::uint32_t f = static_cast<std::uint32_t>(fd);
  const Case cases[] = {
      {"ten bytes", f, 10, 10, {"02 03 00", "out 12"}},
      {"more than one transfer is served shorter", f, 0xFFFFFFFF, 262140, {"02 FF FF", "out 262140"}},
      {"the rest of the file", f, 65536, 300000 - 262150, {"02 F7 24", "out 37852"}},
      {"end of file", f, 100, 0, {"02 00 00", "out 0"}},
      {"descriptor not open", 0x7FFF, 4, 0xFFFFFFFF, {"02 00 00", "out 0"}},
  };
  // Follows the file offset from case to case, since all reads share one descriptor and each
  // continues where the last one stopped.
  std::size_t position = 0;
  for (const Case& c : cases) {
    recording_backend::calls().clear();
    queue_request({HOST_READ, c.fd, c.count});
    serve_next_request();
    std::vector<std::string> expected = {"03 00", "R4", "01 01 00", "R4", "01 01 00", "R4", "01 01 00", "R4",
                                         "02 01 00", "out 4"};
    expected.insert(expected.end(), c.block.begin(), c.block.end());
    EXPECT_EQ(pipe_traffic(), expected) << c.what;
    EXPECT_EQ(reply_words(), std::vector<std::uint32_t>{c.reply}) << c.what;
    // The failure value and 0 carry no data to compare. Otherwise the block is the last call
    // recorded, and just the first c.reply bytes are checked, not the padding after them.
    if (c.reply != 0xFFFFFFFF && c.reply != 0) {
      const PipeCall& data = recording_backend::calls().back();
      EXPECT_TRUE(std::equal(content.begin() + position, content.begin() + position + c.reply, data.bytes.begin()))
          << c.what;
      position += c.reply;
    }
  }
  close_program_file(fd);
}

// The target sends whole words, so five bytes arrive as two words, and the three bytes of padding
// must be read but not stored. A count of 300001 needs 75001 words: 65535 in the first block and
// 9466 (0x24FA) in the second.
TEST_F(HostService, WritesTakeEveryAnnouncedWord) {
  struct Case {
    const char* what;
    std::uint32_t count;
    std::vector<std::string> blocks;
    std::size_t written;
  };
  const Case cases[] = {
      {"five bytes", 5, {"01 02 00", "R8"}, 5},
      {"nothing", 0, {"01 00 00", "R0"}, 0},
      {"one full transfer", 262140, {"01 FF FF", "R262140"}, 262140},
      {"more than one transfer", 300001, {"01 FF FF", "R262140", "01 FA 24", "R37864"}, 300001},
      // (count + 3) / 4 in 32 bits: the target announces no words at all.
      {"count that wraps", 0xFFFFFFFF, {"01 00 00", "R0"}, 0},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file("out");
    // Starts each case with an empty file, so that bytes from the case before cannot pass for
    // newly written ones.
    write_file_bytes(path, {});
    HostOpenRefusal refusal;
    const int fd = host_open(path.c_str(), HostOpenMode{.write = true}, &refusal);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(remember_program_file(fd));
    recording_backend::calls().clear();
    queue_request({HOST_WRITE, static_cast<std::uint32_t>(fd), c.count});
    // The data as the target sends it, one reply per read the host makes.
    const std::uint32_t words = static_cast<std::uint32_t>(c.count + 3) / 4;
    // Sized from the wrapped 32-bit word count, so the 0xFFFFFFFF case queues no data instead of
    // four gigabytes.
    const Bytes data = pattern(std::size_t{words} * 4, 11);
    for (std::size_t at = 0; at < data.size(); at += 262140) {
      const std::size_t piece = std::min<std::size_t>(262140, data.size() - at);
      recording_backend::queue_reply(Bytes(data.begin() + at, data.begin() + at + piece));
    }
    serve_next_request();
    close_program_file(fd);
    std::vector<std::string> expected = {"03 00", "R4", "01 01 00", "R4", "01 01 00", "R4", "01 01 00", "R4"};
    expected.insert(expected.end(), c.blocks.begin(), c.blocks.end());
    EXPECT_EQ(pipe_traffic(), expected) << c.what;
    EXPECT_EQ(read_file_bytes(path), Bytes(data.begin(), data.begin() + c.written)) << c.what;
    // A write request is not answered, so a word on the out pipe here would be one the target does
    // not expect.
    EXPECT_TRUE(reply_words().empty()) << c.what;
  }
}

}  // namespace
