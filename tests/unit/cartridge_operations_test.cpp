// The cartridge operations over a recording backend: the loader commands
// and data phases they send, what reaches the data file, and their notices.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "cart/backup_memory.h"
#include "cart/flash_rom.h"
#include "dump_facts.h"
#include "link/cable_backend.h"
#include "link/link.h"
#include "recording_backend.h"
#include "run/messages.h"
#include "run/run_options.h"
#include "run/transfer_buffer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t le_word(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// Every pipe call as a short text: "cmd FFFF0012 08000100 1001 0" for a
// loader command, "long 400" for a long read request of 0x400 words,
// "hdr 01 0080" for a transfer header, "out 16" and "in 4" for data phases.
std::vector<std::string> traffic() {
  std::vector<std::string> seen;
  char text[64];
  for (const PipeCall& call : recording_backend::calls()) {
    const Bytes& b = call.bytes;
    if (call.kind == 'R') {
      std::snprintf(text, sizeof text, "in %zu", call.length);
    } else if (call.kind != 'W') {
      continue;
    } else if (call.pipe == 2) {
      std::snprintf(text, sizeof text, "out %zu", call.length);
    } else if (b.size() == LOADER_COMMAND_SIZE) {
      std::snprintf(text, sizeof text, "cmd %X %X %X %X", le_word(b, 2), le_word(b, 6), le_word(b, 10), le_word(b, 14));
    } else if (b.size() == LONG_READ_REQUEST_SIZE) {
      std::snprintf(text, sizeof text, "long %X", b[1] | b[2] << 8);
    } else if (b.size() == TRANSFER_HEADER_SIZE) {
      std::snprintf(text, sizeof text, "hdr %02X %X", b[0], b[1] | b[2] << 8);
    } else {
      std::snprintf(text, sizeof text, "? %s", hex(b).c_str());
    }
    seen.push_back(text);
  }
  return seen;
}

// The bytes of every out-pipe write, joined.
Bytes sent_data() {
  Bytes data;
  for (const PipeCall& call : recording_backend::calls())
    if (call.kind == 'W' && call.pipe == 2) data.insert(data.end(), call.bytes.begin(), call.bytes.end());
  return data;
}

Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

class CartridgeOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    // The read-back after a write is its own test; these show what is sent.
    run_options = RunOptions{};
    run_options.verify = false;
    run_options.save_backup = false;  // the save's backup is tested end to end, with a state directory of its own
    // sw and fw --erase record their change in the journal: in a state
    // directory of the test's own, never the user's.
    static const std::string state_home = [] {
      char folder[] = "/tmp/wrenlo-unit-state-XXXXXX";
      return std::string(mkdtemp(folder) != nullptr ? folder : "/nonexistent");
    }();
    setenv("XDG_STATE_HOME", state_home.c_str(), 1);
    send_messages_to_stderr(false);  // as at the start of a run: on standard output, at the start of a line
    recording_backend::install();
    connect_cable();
    recording_backend::calls().clear();
    // Stale bytes in the staging area must never reach the cartridge.
    std::memset(transfer_buffer, 0x5A, 0x10000);
  }
  void TearDown() override {
    if (request.data_file.stream != nullptr) std::fclose(request.data_file.stream);
    recording_backend::uninstall();
  }

  // A data file to read from, as the command line leaves it.
  void input_file(const Bytes& content) {
    request.data_file.stream = std::tmpfile();
    ASSERT_NE(request.data_file.stream, nullptr);
    if (!content.empty()) std::fwrite(content.data(), 1, content.size(), request.data_file.stream);
    std::rewind(request.data_file.stream);
    request.data_file.name = "data.bin";
    request.data_file.size = static_cast<std::int32_t>(content.size());
  }
  void output_file() {
    request.data_file.stream = std::tmpfile();
    ASSERT_NE(request.data_file.stream, nullptr);
    request.data_file.name = "out.bin";
  }
  Bytes output_content() {
    std::fflush(request.data_file.stream);
    std::rewind(request.data_file.stream);
    Bytes content;
    int c;
    while ((c = std::fgetc(request.data_file.stream)) != EOF) content.push_back(static_cast<std::uint8_t>(c));
    return content;
  }

  // What the operation printed, as the end of the run writes it out (the
  // progress marks are held until then or until the next message).
  static std::string printed() {
    flush_messages();
    return ::testing::internal::GetCapturedStdout();
  }

  // In a death test's child: the messages of a fatal end go to standard
  // output; send them where EXPECT_EXIT matches.
  static void show_stdout() { dup2(2, 1); }

  RunRequest request;
  CartInfo info;
  CartResult result;
};

TEST_F(CartridgeOperations, FlashReadInChunksWithAShortLastOne) {
  output_file();
  info.rom_size = 0x400000;
  request.start_offset = 0x100;
  request.length = 0x1001;
  const Bytes rom = pattern(0x1004, 3);
  recording_backend::queue_reply(Bytes(rom.begin(), rom.begin() + 0x1000));
  recording_backend::queue_reply(Bytes(rom.begin() + 0x1000, rom.end()));
  ::testing::internal::CaptureStdout();
  flash_read(request, info, result);
  EXPECT_EQ(printed(), "0x1001 bytes reading.\nRR");
  EXPECT_EQ(traffic(),
            (std::vector<std::string>{"cmd FFFF0012 8000100 1001 0", "long 400", "in 4096", "long 1", "in 4"}));
  EXPECT_EQ(output_content(), Bytes(rom.begin(), rom.begin() + 0x1001));
}

TEST_F(CartridgeOperations, FlashReadDefaultsAndAnEmptyRead) {
  output_file();
  info.rom_size = 0x2000;
  ::testing::internal::CaptureStdout();
  flash_read(request, info, result);
  request.length = 0;
  flash_read(request, info, result);
  EXPECT_EQ(printed(), "0x2000 bytes reading.\nRR0x0 bytes reading.\nR");
  EXPECT_EQ(traffic(), (std::vector<std::string>{"cmd FFFF0012 8000000 2000 0", "long 400", "in 4096", "long 400",
                                                 "in 4096", "cmd FFFF0012 8000000 0 0", "long 0", "in 0"}));
  EXPECT_EQ(output_content().size(), 0x2000u);
}

TEST_F(CartridgeOperations, FlashWritePadsTheLastWordWithErasedBytes) {
  const Bytes file = pattern(0x4003, 9);
  input_file(file);
  info.rom_size = 0x400000;
  ::testing::internal::CaptureStdout();
  flash_write(request, info, result);
  // At offset 0 the file's header is checked first: this pattern's fails,
  // and the option that would send it corrected is named.
  EXPECT_EQ(printed(),
            write_header_lines(file) + "0x4003 bytes writeing.\nWW");
  EXPECT_EQ(traffic(),
            (std::vector<std::string>{"cmd FFFF0005 0 4003 0", "hdr 02 1000", "out 16384", "hdr 02 1", "out 4"}));
  Bytes expected = file;
  expected.push_back(0xFF);
  EXPECT_EQ(sent_data(), expected);
}

TEST_F(CartridgeOperations, FlashWriteClamps) {
  struct Case {
    std::int32_t rom_size, file_size, start, length;
    const char* printed;
    const char* command;
  };
  // The room is what lies between the start and the end of the ROM.
  const Case cases[] = {
      {0x100000, 0x20, 0x40, -1, "0x20 bytes writeing.\n", "cmd FFFF0005 40 20 0"},
      {0x50, 0x20, 0x40, -1, "Write size(0x20) is too big.\n0x10 bytes writeing.\n", "cmd FFFF0005 40 10 0"},
      {0x100000, 0x20, 0x40, 0x30, "Write size is larger than file size.\n0x20 bytes writeing.\n",
       "cmd FFFF0005 40 20 0"},
      {0x100, 0x20, 0x40, 0x200,
       "Write size(0x200) is too big.\nWrite size is larger than file size.\n0x20 bytes writeing.\n",
       "cmd FFFF0005 40 20 0"},
      {0x100000, 0x20, 0x40, 0x8, "0x8 bytes writeing.\n", "cmd FFFF0005 40 8 0"},
      // A file exactly the size of the ROM, or of the room behind the start.
      {0x20, 0x20, -1, -1, "0x20 bytes writeing.\n", "cmd FFFF0005 0 20 0"},
      {0x60, 0x20, 0x40, -1, "0x20 bytes writeing.\n", "cmd FFFF0005 40 20 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    TearDown();
    SetUp();
    input_file(pattern(static_cast<std::size_t>(c.file_size), 1));
    info.rom_size = c.rom_size;
    request.start_offset = c.start;
    request.length = c.length;
    ::testing::internal::CaptureStdout();
    flash_write(request, info, result);
    EXPECT_EQ(printed(), std::string(c.printed) + "W");
    ASSERT_FALSE(traffic().empty());
    EXPECT_EQ(traffic()[0], c.command);
  }
}

TEST_F(CartridgeOperations, FlashWriteOfAnEmptyFileSendsOneEmptyChunk) {
  input_file({});
  info.rom_size = 0x100000;
  ::testing::internal::CaptureStdout();
  flash_write(request, info, result);
  EXPECT_EQ(printed(), "0x0 bytes writeing.\nW");
  EXPECT_EQ(traffic(), (std::vector<std::string>{"cmd FFFF0005 0 0 0", "hdr 02 0", "out 0"}));
}

TEST_F(CartridgeOperations, FlashAppendPastTheEndOfTheFileSendsErasedBytes) {
  const Bytes file = pattern(5, 0x40);
  input_file(file);
  info.rom_size = 0x800000;
  info.cart_variant = 1;
  request.length = 0x10;
  recording_backend::queue_word(0x700000);  // blank tail: data ends at 1 MiB
  ::testing::internal::CaptureStdout();
  flash_append(request, info, result);
  EXPECT_EQ(printed(), "Start=0x100000  0x10 bytes writeing.\nW");
  EXPECT_EQ(traffic(), (std::vector<std::string>{"cmd FFFF0020 0 0 0", "hdr 01 1", "in 4", "cmd FFFF0005 100000 10 0",
                                                 "hdr 02 4", "out 16"}));
  Bytes expected = file;
  expected.resize(16, 0xFF);
  EXPECT_EQ(sent_data(), expected);
}

TEST_F(CartridgeOperations, FlashEraseCoversTheRomBlockByBlock) {
  info.rom_size = 0x50000;  // not a multiple of the block: the last block starts below it
  info.erase_block_size = 0x20000;
  ::testing::internal::CaptureStdout();
  flash_erase(info);
  EXPECT_EQ(printed(), "Erase START.\nEEE\nErase END.\n");
  EXPECT_EQ(traffic(), (std::vector<std::string>{"cmd FFFF0003 0 0 0", "hdr 01 1", "in 4", "cmd FFFF0003 20000 0 0",
                                                 "hdr 01 1", "in 4", "cmd FFFF0003 40000 0 0", "hdr 01 1", "in 4"}));
}

// Each kind of backup memory: the command, its address and the block, for
// one block read and one block written at an offset.
TEST_F(CartridgeOperations, SaveCommandsPerBackupType) {
  struct Case {
    std::uint32_t backup_type;
    std::int32_t block;
    const char* read;
    const char* write;  // nullptr: nothing is sent
  };
  const Case cases[] = {
      {BACKUP_SRAM256K, 0x1000, "cmd FFFF000D 2000 1000 0", "cmd FFFF0010 2000 1000 0"},
      {BACKUP_SRAM2M, 0x1000, "cmd FFFF000D 2000 1000 0", "cmd FFFF0010 2000 1000 0"},
      {BACKUP_FLASH512K, 0x1000, "cmd FFFF000D 2000 1000 0", "cmd FFFF0011 2000 1000 0"},
      {BACKUP_EEP4K, 0x200, "cmd FFFF000E 2000 200 0", "cmd FFFF000F 2000 200 0"},
      {BACKUP_EEP64K, 0x2000, "cmd FFFF000E 2000 2000 0", "cmd FFFF000F 2000 2000 0"},
      {BACKUP_FLASH1M, 0x1000, "cmd FFFF000D 2000 1000 0", "cmd FFFF0011 2000 1000 0"},
      {BACKUP_FLASH8M, 0x2000, "cmd FFFF0006 9F02000 2000 0", "cmd FFFF0011 2000 2000 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.backup_type);
    char header[32];
    std::snprintf(header, sizeof header, "%X", static_cast<unsigned>(c.block / 4));
    info.backup_type = c.backup_type;
    info.backup_size = 0x4000;
    info.backup_block_size = c.block;
    request.start_offset = 0x2000;
    request.length = c.block;

    TearDown();
    SetUp();
    output_file();
    ::testing::internal::CaptureStdout();
    save_read(request, info, result);
    printed();
    EXPECT_EQ(traffic(),
              (std::vector<std::string>{c.read, std::string("hdr 01 ") + header, "in " + std::to_string(c.block)}));
    EXPECT_EQ(output_content().size(), static_cast<std::size_t>(c.block));

    TearDown();
    SetUp();
    const Bytes file = pattern(static_cast<std::size_t>(c.block), 2);
    input_file(file);
    ::testing::internal::CaptureStdout();
    save_write(request, info, result);
    printed();
    // The block is read for the journal's entry first.
    EXPECT_EQ(traffic(), (std::vector<std::string>{c.read, std::string("hdr 01 ") + header,
                                                   "in " + std::to_string(c.block), c.write,
                                                   std::string("hdr 02 ") + header, "out " + std::to_string(c.block),
                                                   "hdr 01 1", "in 4"}));
    EXPECT_EQ(sent_data(), file);
  }
}

// Whole blocks cross the link; the file gets exactly the bytes asked for.
TEST_F(CartridgeOperations, SaveReadWritesExactlyTheBytesAskedFor) {
  output_file();
  info.backup_type = BACKUP_SRAM256K;
  info.backup_size = 0x8000;
  info.backup_block_size = 0x1000;
  request.length = 0x1001;
  const Bytes save = pattern(0x2000, 5);
  recording_backend::queue_reply(Bytes(save.begin(), save.begin() + 0x1000));
  recording_backend::queue_reply(Bytes(save.begin() + 0x1000, save.end()));
  ::testing::internal::CaptureStdout();
  save_read(request, info, result);
  EXPECT_EQ(printed(), "0x1001 bytes reading.\nRR");
  EXPECT_EQ(output_content(), Bytes(save.begin(), save.begin() + 0x1001));
}

// A length past the file is cut to the file; the blocks are read first (for
// the journal), so the block the file ends in keeps its other bytes as the
// cartridge held them.
TEST_F(CartridgeOperations, SaveWriteKeepsTheCartridgesBytesPastTheFile) {
  const Bytes file = pattern(0x1800, 8);
  input_file(file);
  info.backup_type = BACKUP_FLASH1M;
  info.backup_size = 0x20000;
  info.backup_block_size = 0x1000;
  request.length = 0x2000;
  const Bytes held = pattern(0x1000, 0x33);
  recording_backend::queue_reply(pattern(0x1000, 0x44));  // the first block as it was
  recording_backend::queue_reply(held);                    // the second block
  recording_backend::queue_word(0);                        // acknowledgement of the first block
  ::testing::internal::CaptureStdout();
  save_write(request, info, result);
  const std::string out = printed();
  EXPECT_EQ(out.rfind("Write size is larger than file size.\nRR\nThe change is recorded in the journal as entry ", 0), 0u)
      << out;
  EXPECT_NE(out.find("\n0x1800 bytes writeing.\nWW"), std::string::npos) << out;
  EXPECT_EQ(traffic(), (std::vector<std::string>{"cmd FFFF000D 0 1000 0", "hdr 01 400", "in 4096",
                                                 "cmd FFFF000D 1000 1000 0", "hdr 01 400", "in 4096",
                                                 "cmd FFFF0011 0 1000 0", "hdr 02 400", "out 4096", "hdr 01 1", "in 4",
                                                 "cmd FFFF0011 1000 1000 0", "hdr 02 400", "out 4096", "hdr 01 1",
                                                 "in 4"}));
  Bytes expected = file;
  expected.insert(expected.end(), held.begin() + 0x800, held.end());
  EXPECT_EQ(sent_data(), expected);
}

// The fatal ends, run in a child (show_stdout() sends standard output to
// standard error there so the message can be matched).

TEST_F(CartridgeOperations, SaveWriteOffTheBlockBoundary) {
  struct Case {
    std::int32_t file_size, start, length;
    const char* message;
  };
  const Case cases[] = {
      {0x9000, 0x100, -1, "^Write size is longer than device.\nSAVE read size and offset must be 0x1000 boundary.\n$"},
      {0x2000, 0x100, -1, "^SAVE read size and offset must be 0x1000 boundary.\n$"},
      // A length typed off the boundary; one taken from such a file is merged instead.
      {0x7FFF, 0, 0x7FFF, "^SAVE read size and offset must be 0x1000 boundary.\n$"},
      {0x1000, 0, 0x800, "^SAVE read size and offset must be 0x1000 boundary.\n$"},
  };
  for (const Case& c : cases) {
    input_file(pattern(static_cast<std::size_t>(c.file_size), 0));
    info.backup_type = BACKUP_SRAM256K;
    info.backup_size = 0x8000;
    info.backup_block_size = 0x1000;
    request.start_offset = c.start;
    request.length = c.length;
    EXPECT_EXIT(
        {
          show_stdout();
          save_write(request, info, result);
          std::fflush(stdout);
          std::exit(0);
        },
        ::testing::ExitedWithCode(255), c.message);
    std::fclose(request.data_file.stream);
    request.data_file.stream = nullptr;
  }
}

// The data reaches the end of the ROM (and, on variant 0, the start is
// raised past it): nothing is written, and the run fails.
TEST_F(CartridgeOperations, AppendWithNoRoomLeft) {
  input_file(pattern(5, 0));
  info.rom_size = 0x400000;
  info.cart_variant = 0;
  recording_backend::queue_word(0x100);
  EXPECT_EXIT(
      {
        show_stdout();
        flash_append(request, info, result);
        std::exit(0);
      },
      ::testing::ExitedWithCode(255),
      "^No room to append: the append would start at 0x408000, at or past the end of the ROM \\(0x400000 bytes\\); "
      "nothing was written.\n$");
}

TEST_F(CartridgeOperations, DataFileShorterThanPlanned) {
  // The file shrank after its size was taken.
  input_file(pattern(0x10, 0));
  request.data_file.size = 0x5000;
  info.rom_size = 0x100000;
  EXPECT_EXIT(
      {
        show_stdout();
        flash_write(request, info, result);
        std::exit(0);
      },
      ::testing::ExitedWithCode(255),
      "0x5000 bytes writeing.\n\nError: data.bin file ended before its 0x5000 bytes were read");
}

TEST_F(CartridgeOperations, EraseBlockSizeThatCannotCoverTheRom) {
  for (std::int32_t block : {0, -0x20000}) {
    info.rom_size = 0x100000;
    info.erase_block_size = block;
    EXPECT_EXIT(
        {
          show_stdout();
          flash_erase(info);
          std::fflush(stdout);
          std::exit(0);
        },
        ::testing::ExitedWithCode(255),
        "^Error: the cartridge reports an erase block size of 0x[0-9A-F]+; nothing was erased.\n$");
  }
}

TEST_F(CartridgeOperations, RomSizeTooLargeToTransfer) {
  output_file();
  info.rom_size = static_cast<std::int32_t>(0x80000000u);
  EXPECT_EXIT(
      {
        show_stdout();
        flash_read(request, info, result);
        std::exit(0);
      },
      ::testing::ExitedWithCode(255),
      "^Error: the cartridge reports a ROM size of 0x80000000, which cannot be transferred");
}

}  // namespace
