// Start-up traffic: the resident check, the handshake with its drain loop
// and ready poll, the upload, and the identification of the cartridge.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "boot/boot_target.h"
#include "cart/identify_cartridge.h"
#include "link/link.h"
#include "recording_backend.h"
#include "run/messages.h"
#include "run/transfer_buffer.h"

namespace {

// Checks the exact order of pipe traffic that boot_target, upload_image and identify_cartridge
// produce, with a recording backend playing the target. A test queues the words the target would
// answer, runs the code and compares pipe_traffic(), where command bytes appear in hex, data
// writes as "out" with a size and reads as "R" with a size. Replies must be queued in the order
// the code reads them, since one missing word shifts the later answers. Tests that need a
// connected cable clear the recorded calls after connect_cable(), so only the traffic under test
// is compared.
class BootSequence : public ::testing::Test {
 protected:
  void SetUp() override { recording_backend::install(); }
  void TearDown() override { recording_backend::uninstall(); }
};

TEST_F(BootSequence, ResidentLoaderSkipsHandshake) {
  recording_backend::queue_word(LOADER_MARK);
  boot_target();
  EXPECT_EQ(pipe_traffic(), (std::vector<std::string>{"03 01", "R4"}));
}

// A read of the boot register that misses the pattern is followed by one more read that drops a
// stale word, then the register is asked again. So 0x11111111 costs two R4 entries and discards
// 0xDEAD, 0x22222222 does the same with 0xBEEF, and the third try matches after a single R4.
TEST_F(BootSequence, HandshakeWithStaleWordsAndPolls) {
  recording_backend::queue_word(0);             // REG_LOADER: not resident
  recording_backend::queue_word(0);             // reply to the pattern write
  recording_backend::queue_word(0x11111111);    // REG_BOOT misses...
  recording_backend::queue_word(0xDEAD);        // ...stale word
  recording_backend::queue_word(0x22222222);    // misses again
  recording_backend::queue_word(0xBEEF);        // stale word
  recording_backend::queue_word(BOOT_PATTERN);  // echoed
  recording_backend::queue_word(0);             // reply to the write of 0
  // The ready poll asks register 0 again after 1 and 2 and ends at 7, which gives the three "03
  // 00" requests.
  for (std::uint32_t status : {1u, 2u, 7u}) recording_backend::queue_word(status);
  boot_target();
  EXPECT_EQ(pipe_traffic(), (std::vector<std::string>{
                           "03 01", "R4",
                           "03 82 98 BA DC FE", "R4",
                           "03 02", "R4", "R4",
                           "03 02", "R4", "R4",
                           "03 02", "R4",
                           "03 82 00 00 00 00", "R4",
                           "03 00", "R4", "03 00", "R4", "03 00", "R4",
                       }));
}

// The size goes out first, in bytes, then the data in whole words: 5 bytes take two words, so 8
// bytes are sent. An empty image still gets both headers and a data phase of length 0.
TEST_F(BootSequence, UploadOfFiveBytesAndOfAnEmptyImage) {
  connect_cable();
  recording_backend::calls().clear();
  upload_image(5);
  upload_image(0);
  EXPECT_EQ(pipe_traffic(), (std::vector<std::string>{
                           "02 01 00", "out 4", "02 02 00", "out 8",
                           "02 01 00", "out 4", "02 00 00", "out 0",
                       }));
  // Call 0 is the header, so call 1 is the size word: it holds 5, not the rounded 8.
  EXPECT_EQ(recording_backend::calls()[1].bytes, (std::vector<std::uint8_t>{5, 0, 0, 0}));
}

// The word count in a header has 16 bits. 0x40000 bytes are 0x10000 words, one too many, so 65535
// words go first as 262140 bytes and the last word gets its own header. The size word is sent
// once, for the whole image.
TEST_F(BootSequence, UploadLongerThanOneHeaderIsSplit) {
  connect_cable();
  recording_backend::calls().clear();
  std::memset(transfer_buffer, 0xA5, 0x40000);
  upload_image(0x40000);
  EXPECT_EQ(pipe_traffic(), (std::vector<std::string>{
                           "02 01 00", "out 4", "02 FF FF", "out 262140", "02 01 00", "out 4",
                       }));
  EXPECT_EQ(recording_backend::calls()[1].bytes, (std::vector<std::uint8_t>{0x00, 0x00, 0x04, 0x00}));
  // The buffer is shared with other code, so the pattern is not left behind in it.
  std::memset(transfer_buffer, 0, 0x40000);
}

// A loader command as pipe_traffic shows it: the 18 bytes, arguments 0.
std::string command_bytes(std::uint32_t code) {
  // The code sits at bytes 2 to 5, low byte first: 0xFFFF0021 gives 00 04 21 00 FF FF, then twelve
  // zeros.
  std::vector<std::uint8_t> bytes(18, 0);
  bytes[1] = 0x04;
  for (int i = 0; i < 4; ++i) bytes[2 + i] = static_cast<std::uint8_t>(code >> (8 * i));
  return hex(bytes);
}

// Identification asks the loader only right after it was uploaded, keeps the
// answers in registers 3 to 6, and asks the cart variant in every run; the
// three words of the ROM answer are the type, the size and the erase block.
TEST_F(BootSequence, IdentificationFreshOrResident) {
  const std::string ask_variant = command_bytes(0xFFFF0021);
  struct Case {
    const char* name;
    RunMode mode;
    bool resident;
    std::vector<std::vector<std::uint8_t>> replies;
    std::vector<std::string> traffic;
    std::string printed;
  };
  // Read low byte first, this is type 2, size 0x800000 and erase block 0x20000.
  const std::vector<std::uint8_t> rom_answer = {2, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 2, 0};
  const std::vector<std::uint8_t> word0(4, 0);
  const Case cases[] = {
      {"fresh loader",
       MODE_FR,
       false,
       {{3, 0, 0, 0}, rom_answer, word0, word0, word0, word0, {2, 0, 0, 0}},
       {command_bytes(0xFFFF000C), "01 01 00", "R4", command_bytes(0xFFFF0001), "01 03 00", "R12",
        "03 83 03 00 00 00", "R4", "03 84 02 00 00 00", "R4", "03 85 00 00 80 00", "R4", "03 86 00 00 02 00", "R4",
        ask_variant, "01 01 00", "R4", "03 81 78 56 34 12", "R4"},
       "FLASH ROM SIZE=0x800000\nFLASH512K SIZE=0x10000\n"},
      {"resident loader",
       MODE_SR,
       true,
       {{2, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0x40, 0}, {0, 0, 1, 0}, {2, 0, 0, 0}},
       {"03 03", "R4", "03 04", "R4", "03 05", "R4", "03 06", "R4", ask_variant, "01 01 00", "R4",
        "03 81 78 56 34 12", "R4"},
       "MASK ROM SIZE=0x400000\nSRAM8M SIZE=0x100000\n"},
      {"program, no loader", MODE_PGM, false, {{5, 0, 0, 0}}, {ask_variant, "01 01 00", "R4"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recording_backend::install();
    connect_cable();
    recording_backend::calls().clear();
    for (const auto& reply : c.replies) recording_backend::queue_reply(reply);
    send_messages_to_stderr(false);
    ::testing::internal::CaptureStdout();
    const CartInfo info = identify_cartridge(c.mode, c.resident);
    // Flushed before the capture ends, so that text still held back counts for this case.
    flush_messages();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(pipe_traffic(), c.traffic);
    // The write to register 1 that ends the loader cases has no reply queued for it, so the last
    // one listed is the variant.
    EXPECT_EQ(info.cart_variant, c.replies.back()[0]);
  }
  const CartInfo fresh = [] {
    recording_backend::install();
    connect_cable();
    recording_backend::queue_word(6);
    recording_backend::queue_reply({2, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 2, 0});
    ::testing::internal::CaptureStdout();
    const CartInfo info = identify_cartridge(MODE_FE, false);
    flush_messages();
    ::testing::internal::GetCapturedStdout();
    return info;
  }();
  EXPECT_EQ(fresh.backup_type, 6u);
  EXPECT_EQ(fresh.rom_type, 2u);
  EXPECT_EQ(fresh.rom_size, 0x800000);
  EXPECT_EQ(fresh.erase_block_size, 0x20000);
  // The backup answer was only the type, 6; its size and block size are derived from that.
  EXPECT_EQ(fresh.backup_size, 0x20000);
  EXPECT_EQ(fresh.backup_block_size, 0x1000);
}

}  // namespace
