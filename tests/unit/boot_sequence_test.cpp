// Start-up traffic: the resident check, the handshake with its drain loop
// and ready poll, and the upload.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "boot/boot_target.h"
#include "link/link.h"
#include "recording_backend.h"
#include "run/transfer_buffer.h"

namespace {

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

TEST_F(BootSequence, HandshakeWithStaleWordsAndPolls) {
  recording_backend::queue_word(0);             // REG_LOADER: not resident
  recording_backend::queue_word(0);             // reply to the pattern write
  recording_backend::queue_word(0x11111111);    // REG_BOOT misses...
  recording_backend::queue_word(0xDEAD);        // ...stale word
  recording_backend::queue_word(0x22222222);    // misses again
  recording_backend::queue_word(0xBEEF);        // stale word
  recording_backend::queue_word(BOOT_PATTERN);  // echoed
  recording_backend::queue_word(0);             // reply to the write of 0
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

TEST_F(BootSequence, UploadOfFiveBytesAndOfAnEmptyImage) {
  connect_cable();
  recording_backend::calls().clear();
  upload_image(5);
  upload_image(0);
  EXPECT_EQ(pipe_traffic(), (std::vector<std::string>{
                           "02 01 00", "out 4", "02 02 00", "out 8",
                           "02 01 00", "out 4", "02 00 00", "out 0",
                       }));
  EXPECT_EQ(recording_backend::calls()[1].bytes, (std::vector<std::uint8_t>{5, 0, 0, 0}));
}

TEST_F(BootSequence, UploadLongerThanOneHeaderIsSplit) {
  connect_cable();
  recording_backend::calls().clear();
  std::memset(transfer_buffer, 0xA5, 0x40000);
  upload_image(0x40000);
  EXPECT_EQ(pipe_traffic(), (std::vector<std::string>{
                           "02 01 00", "out 4", "02 FF FF", "out 262140", "02 01 00", "out 4",
                       }));
  EXPECT_EQ(recording_backend::calls()[1].bytes, (std::vector<std::uint8_t>{0x00, 0x00, 0x04, 0x00}));
  std::memset(transfer_buffer, 0, 0x40000);
}

}  // namespace
