// The loader's commands against the virtual cartridge, through the socket:
// flash ROM read, write, erase and blank tail; every backup kind's commands,
// block sizes and files.
#include <cstdio>
#include <functional>

#include "sim_fixture.h"

namespace {

// Drives a real simulator process through its socket and checks the loader's commands by what the
// client receives, what ends up in the ROM and save files, and what the simulator prints. A test
// starts the simulator and uploads the loader with start_with_loader(), sends commands, then ends
// in one of two ways: finish_cleanly() hangs up and wants exit status 0, while expect_violation()
// wants the simulator to give up by itself with status 1 and a given message. Final file contents
// are compared after the process has exited. The client and the simulator are members of the
// fixture, so tests that loop over cases close the old connection before starting the next
// simulator.
constexpr std::uint32_t LC_ROM_INFO = 0xFFFF0001;
constexpr std::uint32_t LC_ERASE_BLOCK = 0xFFFF0003;
constexpr std::uint32_t LC_FLASH_WRITE = 0xFFFF0005;
constexpr std::uint32_t LC_ROM_SAVE_READ = 0xFFFF0006;
constexpr std::uint32_t LC_BACKUP_READ = 0xFFFF000D;
constexpr std::uint32_t LC_EEPROM_READ = 0xFFFF000E;
constexpr std::uint32_t LC_EEPROM_WRITE = 0xFFFF000F;
constexpr std::uint32_t LC_SRAM_WRITE = 0xFFFF0010;
constexpr std::uint32_t LC_FLASH_SAVE_WRITE = 0xFFFF0011;
constexpr std::uint32_t LC_ROM_READ = 0xFFFF0012;
constexpr std::uint32_t LC_ROM_END = 0xFFFF0020;
// LC_ROM_READ wants this base added to the address, whereas LC_FLASH_WRITE and LC_ERASE_BLOCK take
// plain offsets into the ROM. Byte 0x100 is thus read at 0x08000100 but written at 0x100.
constexpr std::uint32_t ROM_BASE = 0x08000000;

// Bytes past the end come out as 0xFF, the value the simulator also gives there, so an expected
// block may run over the end of the memory. The result has the requested length in any case.
Bytes slice(const Bytes& bytes, std::size_t at, std::size_t length) {
  Bytes out(length, 0xFF);
  for (std::size_t i = 0; i < length && at + i < bytes.size(); ++i) out[i] = bytes[at + i];
  return out;
}

// One row of the backup table: the type and cartridge variant that select a memory, and what the
// simulator must then show for it. The name is the one its refusal message uses, and size and
// block are in bytes.
struct BackupCase {
  std::uint32_t type;
  std::uint32_t variant;
  const char* name;
  std::uint32_t size;
  std::uint32_t block;
  std::uint32_t read_command;
  // Added to offsets for reads only; writes use the bare offset. For FLASH8M, offset 0x2000 is
  // read at 0x09F02000 and written at 0x2000.
  std::uint32_t read_base;
  std::uint32_t write_command;  // 0: none
};

// A cartridge whose loader was uploaded in this connection, as a first
// cartridge run leaves it. The backup table's tests take a BackupCase.
class SimLoader : public SimTest, public ::testing::WithParamInterface<BackupCase> {
 protected:
  // The loader files must exist before the simulator starts with their directory as its loader
  // root, and the image they make is what load_loader() uploads. With --once the process ends
  // after this one connection, which the two finishing helpers below wait for.
  void start_with_loader(std::vector<std::string> options) {
    Bytes loader = install_loader();
    options.insert(options.end(), {"--once", "--loader-root", dir.path()});
    start(options);
    connect();
    load_loader(loader);
    ASSERT_FALSE(client.failed()) << sim->error_output();
  }
  // Hanging up has to come before the wait, because a simulator started with --once keeps serving
  // until its connection ends. Status 0 also means that no rule was broken on the way, though
  // notices may have been printed.
  void finish_cleanly() {
    EXPECT_FALSE(client.failed());
    client.close_connection();
    EXPECT_EQ(sim->wait_exit(), 0) << sim->error_output();
  }
  // Does not hang up: the simulator must end on its own when it meets the violation. Matching only
  // part of the message leaves the surrounding wording free.
  void expect_violation(const char* message_part) {
    EXPECT_EQ(sim->wait_exit(), 1);
    EXPECT_NE(sim->error_output().find(message_part), std::string::npos) << sim->error_output();
  }
};

TEST_F(SimLoader, RomReadComesInChunksOfUpTo0x1000Bytes) {
  Bytes rom = pattern_bytes(0x20000, 3);
  write_file_bytes(dir.file("rom.bin"), rom);
  start_with_loader({"--rom", dir.file("rom.bin")});
  // 0x1001 bytes are one full chunk of 0x1000 (1024 words) and a second chunk of 1 byte, which is
  // rounded up to a whole word.
  client.loader_command(LC_ROM_READ, ROM_BASE + 0x10, 0x1001, 0);
  EXPECT_EQ(client.long_read(1024), slice(rom, 0x10, 0x1000));
  EXPECT_EQ(client.long_read(1), slice(rom, 0x1010, 4));  // the last word carries 3 bytes beyond the length
  // Past the end of the ROM every byte reads 0xFF; a length of 0 takes one empty request.
  client.loader_command(LC_ROM_READ, ROM_BASE + 0x1FFFE, 6, 0);
  // Six bytes round up to two words, so eight arrive: two from the end of the ROM and six of 0xFF.
  EXPECT_EQ(client.long_read(2), (Bytes{rom[0x1FFFE], rom[0x1FFFF], 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  client.loader_command(LC_ROM_READ, ROM_BASE, 0, 0);
  EXPECT_EQ(client.long_read(0), Bytes{});
  // No type, size or erase block was given, so this shows the defaults: type 2, the size of the
  // ROM file, and blocks of 0x20000 bytes.
  EXPECT_EQ(client.loader_command(LC_ROM_INFO, 0, 0, 3), (std::vector<std::uint32_t>{2, 0x20000, 0x20000}));
  finish_cleanly();
}

TEST_F(SimLoader, RomReadRules) {
  // A rule is broken by act on a freshly loaded simulator, and message_part is what the simulator
  // must then say.
  struct Rule {
    const char* name;
    std::function<void(VcableClient&)> act;
    const char* message_part;
  };
  const Rule rules[] = {
      {"address without the bus base", [](VcableClient& h) { h.loader_command(LC_ROM_READ, 0x1000, 16, 0); },
       "below the ROM bus base 0x8000000"},
      {"chunk larger than 0x1000 bytes",
       [](VcableClient& h) {
         // Asking for all 0x2000 bytes at once is 2048 words, twice what one chunk may hold.
         h.loader_command(LC_ROM_READ, ROM_BASE, 0x2000, 0);
         h.long_read(2048);
       },
       "the next chunk of LC_ROM_READ is 0x1000 bytes (1024 words)"},
      {"plain OP_READ instead of a long read",
       [](VcableClient& h) {
         h.loader_command(LC_ROM_READ, ROM_BASE, 0x100, 0);
         h.receive_words(64);
       },
       "expected a LongReadRequest for 64 words"},
      {"another command before the read is done",
       [](VcableClient& h) {
         // The first chunk is fetched correctly, so 0x1000 bytes are still owed when the next
         // command arrives, and the message must report that remainder.
         h.loader_command(LC_ROM_READ, ROM_BASE, 0x2000, 0);
         h.long_read(1024);
         h.loader_command(LC_ROM_END, 0, 0, 1);
       },
       "expected a LongReadRequest for 1024 words (LC_ROM_READ has 0x1000 bytes left)"},
      {"hang up before the read is done",
       [](VcableClient& h) {
         h.loader_command(LC_ROM_READ, ROM_BASE, 0x2000, 0);
         h.long_read(1024);
         h.close_connection();
       },
       "hung up while the cable expected a LongReadRequest"},
  };
  for (const Rule& rule : rules) {
    SCOPED_TRACE(rule.name);
    // A violation ends the simulator but leaves the client's end open, so it is closed before the
    // next round connects to a new process.
    client.close_connection();
    start_with_loader({"--rom-size", "64k"});
    rule.act(client);
    expect_violation(rule.message_part);
  }
}

TEST_F(SimLoader, FlashWriteProgramsExactlyTheAnnouncedBytes) {
  Bytes rom(0x10000, 0xFF);
  for (std::size_t i = 0x8000; i < 0x8010; ++i) rom[i] = 0xF0;  // already programmed
  write_file_bytes(dir.file("rom.bin"), rom);
  start_with_loader({"--rom", dir.file("rom.bin"), "--erase-block", "0x8000"});
  // The length is deliberately not a multiple of 4: it makes a full chunk of 0x4000 bytes, then 3
  // bytes that travel as one padded word.
  Bytes data = pattern_bytes(0x4003, 4);
  client.loader_command(LC_FLASH_WRITE, 0x100, 0x4003, 0);
  client.send_words(slice(data, 0, 0x4000));
  Bytes last = {data[0x4000], data[0x4001], data[0x4002], 0x00};  // the pad byte is 0, and must not land
  client.send_words(last);
  // These four bytes hit cells already holding 0xF0. Programming can only clear bits, so 0x0F
  // gives 0x00, 0x3C gives 0x30, 0xFF leaves 0xF0 and 0x00 gives 0x00.
  client.loader_command(LC_FLASH_WRITE, 0x8000, 4, 0);
  client.send_words({0x0F, 0x3C, 0xFF, 0x00});
  // The blank tail is everything after the last programmed byte.
  EXPECT_EQ(client.loader_command(LC_ROM_END, 0, 0, 1), std::vector<std::uint32_t>{0x10000 - 0x8010});
  finish_cleanly();

  Bytes file = read_file_bytes(dir.file("rom.bin"));
  ASSERT_EQ(file.size(), 0x10000u);
  EXPECT_EQ(slice(file, 0x100, 0x4003), data);
  // Had the pad byte been programmed, this would read 0x00.
  EXPECT_EQ(file[0x100 + 0x4003], 0xFF);
  EXPECT_EQ(slice(file, 0x8000, 5), (Bytes{0x00, 0x30, 0xF0, 0x00, 0xF0}));  // old AND new
  // Writing 0x0F over 0xF0 asks for bits that are already cleared. That earns a notice only: the
  // run above still ended with status 0.
  EXPECT_NE(sim->error_output().find("needed bits set that only an erase sets"), std::string::npos)
      << sim->error_output();
}

TEST_F(SimLoader, FlashWriteOfNothingTakesOneEmptyChunk) {
  // A ROM given by size alone starts out blank, so the tail reported after writing nothing is the
  // whole 64k.
  start_with_loader({"--rom-size", "64k"});
  client.loader_command(LC_FLASH_WRITE, 0, 0, 0);
  client.send_words({});
  EXPECT_EQ(client.loader_command(LC_ROM_END, 0, 0, 1), std::vector<std::uint32_t>{0x10000});
  finish_cleanly();
}

TEST_F(SimLoader, FlashWriteChunkOfTheWrongSizeIsAViolation) {
  start_with_loader({"--rom-size", "64k"});
  // 0x4008 bytes must travel as 0x4000 and then 8, so the simulator expects 4096 words first and
  // refuses the single large chunk.
  client.loader_command(LC_FLASH_WRITE, 0, 0x4008, 0);
  client.send_words(Bytes(0x4008, 0));  // one chunk for all of it: too big
  expect_violation("the next chunk of LC_FLASH_WRITE is 0x4000 bytes (4096 words)");
}

TEST_F(SimLoader, EraseBlockAndBlankTail) {
  write_file_bytes(dir.file("rom.bin"), Bytes(0x40000, 0x00));
  start_with_loader({"--rom", dir.file("rom.bin"), "--erase-block", "0x10000"});
  // A ROM full of 0x00 has no blank tail, since its very last byte is programmed.
  EXPECT_EQ(client.loader_command(LC_ROM_END, 0, 0, 1), std::vector<std::uint32_t>{0});
  // The two top blocks of 0x10000 bytes are erased, which blanks 0x20000 to 0x3FFFF and makes the
  // tail 0x20000 bytes. An erase answers with one result word; only its presence is checked.
  for (std::uint32_t offset : {0x30000u, 0x20000u}) {
    EXPECT_EQ(client.loader_command(LC_ERASE_BLOCK, offset, 0, 1).size(), 1u);
  }
  EXPECT_EQ(client.loader_command(LC_ROM_END, 0, 0, 1), std::vector<std::uint32_t>{0x20000});
  // The read straddles the border at 0x20000: two bytes of the untouched block, then two erased
  // ones.
  client.loader_command(LC_ROM_READ, ROM_BASE + 0x1FFFE, 4, 0);
  EXPECT_EQ(client.long_read(1), (Bytes{0x00, 0x00, 0xFF, 0xFF}));
  finish_cleanly();
  Bytes file = read_file_bytes(dir.file("rom.bin"));
  EXPECT_EQ(slice(file, 0x20000, 0x20000), Bytes(0x20000, 0xFF));
  EXPECT_EQ(slice(file, 0, 0x20000), Bytes(0x20000, 0x00));
}

TEST_F(SimLoader, MaskRomIgnoresWritesAndErasesAndSaysSo) {
  Bytes rom = pattern_bytes(0x10000, 5);
  write_file_bytes(dir.file("rom.bin"), rom);
  start_with_loader({"--rom", dir.file("rom.bin"), "--rom-type", "1"});
  // The exchange runs as it would on flash, with the chunk taken and the erase answered, so the
  // host cannot tell from the protocol that nothing changed. The read back and the file show it.
  client.loader_command(LC_FLASH_WRITE, 0, 8, 0);
  client.send_words(Bytes(8, 0));
  client.loader_command(LC_ERASE_BLOCK, 0, 0, 1);
  client.loader_command(LC_ROM_READ, ROM_BASE, 8, 0);
  EXPECT_EQ(client.long_read(2), slice(rom, 0, 8));
  finish_cleanly();  // not the host's fault: a notice, no violation
  EXPECT_EQ(read_file_bytes(dir.file("rom.bin")), rom);
  EXPECT_NE(sim->error_output().find("changes nothing: the ROM is not flash"), std::string::npos)
      << sim->error_output();
  EXPECT_NE(sim->error_output().find("changed nothing: the ROM is mask ROM"), std::string::npos)
      << sim->error_output();
}

// Each backup kind: the save file has the table's size, blocks are read with
// the kind's read command and written with its write command (then one
// acknowledgement word), what was written is in the file, and a block of
// another size is refused with the kind's name and block size.
TEST_P(SimLoader, CommandsSizesAndFile) {
  const BackupCase c = GetParam();
  std::string save = dir.file("game.sav");
  start_with_loader({"--save", save, "--backup-type", std::to_string(c.type), "--cart-variant",
                     std::to_string(c.variant)});
  EXPECT_EQ(client.loader_command(0xFFFF000C, 0, 0, 1), std::vector<std::uint32_t>{c.type});
  // The save file did not exist before the start; by the time the loader answers, the simulator
  // has created it at full size. With no backup it is empty.
  EXPECT_EQ(read_file_bytes(save).size(), c.size);

  client.loader_command(c.read_command, c.read_base + 0, c.block, 0);
  EXPECT_EQ(client.receive_words(c.block / 4), Bytes(c.block, 0xFF));
  Bytes data = pattern_bytes(c.block, static_cast<std::uint8_t>(c.type));
  // Start of the last whole block, 0x7000 for SRAM256K. With no backup the size is 0, and the
  // unsigned subtraction would wrap around without the test; an EEPROM is a single block, so its
  // last block is at 0.
  std::uint32_t last = c.size >= c.block ? c.size - c.block : 0;
  if (c.write_command != 0) {
    client.loader_command(c.write_command, last, c.block, 0);
    client.send_words(data);
    // This word must be fetched before the next command, or the simulator reports a violation, as
    // BackupCommandRules shows.
    client.receive_word();  // the acknowledgement
  }
  // A block read past the end of the memory gives 0xFF.
  client.loader_command(c.read_command, c.read_base + c.size, c.block, 0);
  EXPECT_EQ(client.receive_words(c.block / 4), Bytes(c.block, 0xFF));
  client.loader_command(c.read_command, c.read_base + last, c.block, 0);
  Bytes back = client.receive_words(c.block / 4);
  // Checked here because the next command breaks a rule on purpose and ends the simulator;
  // anything that failed up to this point is a real error.
  EXPECT_FALSE(client.failed()) << sim->error_output();
  // Twice the block size is wrong for all the kinds, EEPROMs included, so the same request
  // provokes the refusal throughout the table.
  client.loader_command(c.read_command, c.read_base, c.block * 2, 0);
  char refusal[80];
  std::snprintf(refusal, sizeof refusal, "; %s blocks are 0x%X bytes", c.name, c.block);
  expect_violation(refusal);

  // The simulator left through a violation, yet the block written earlier must be in the file: a
  // later protocol error does not lose saved data.
  Bytes file = read_file_bytes(save);
  ASSERT_EQ(file.size(), c.size);
  if (c.write_command != 0) {
    EXPECT_EQ(back, data);
    EXPECT_EQ(slice(file, last, c.block), data);
  } else {
    EXPECT_EQ(back, Bytes(c.block, 0xFF));
  }
}

// The variant matters for type 2, where variants 0 and 1 give 0x40000 bytes and variant 2 gives
// 0x100000; type 3 stays the same with variant 2. FLASH8M has 0xFE000 bytes, which is 127 blocks
// of 0x2000.
INSTANTIATE_TEST_SUITE_P(
    Types, SimLoader,
    ::testing::Values(BackupCase{0, 0, "none", 0, 0x1000, LC_BACKUP_READ, 0, 0},
                      BackupCase{1, 0, "SRAM256K", 0x8000, 0x1000, LC_BACKUP_READ, 0, LC_SRAM_WRITE},
                      BackupCase{2, 0, "SRAM2M", 0x40000, 0x1000, LC_BACKUP_READ, 0, LC_SRAM_WRITE},
                      BackupCase{2, 1, "SRAM2M", 0x40000, 0x1000, LC_BACKUP_READ, 0, LC_SRAM_WRITE},
                      BackupCase{2, 2, "SRAM8M", 0x100000, 0x1000, LC_BACKUP_READ, 0, LC_SRAM_WRITE},
                      BackupCase{3, 0, "FLASH512K", 0x10000, 0x1000, LC_BACKUP_READ, 0, LC_FLASH_SAVE_WRITE},
                      BackupCase{3, 2, "FLASH512K", 0x10000, 0x1000, LC_BACKUP_READ, 0, LC_FLASH_SAVE_WRITE},
                      BackupCase{4, 0, "EEP4K", 0x200, 0x200, LC_EEPROM_READ, 0, LC_EEPROM_WRITE},
                      BackupCase{5, 0, "EEP64K", 0x2000, 0x2000, LC_EEPROM_READ, 0, LC_EEPROM_WRITE},
                      BackupCase{6, 0, "FLASH1M", 0x20000, 0x1000, LC_BACKUP_READ, 0, LC_FLASH_SAVE_WRITE},
                      BackupCase{7, 0, "FLASH8M", 0xFE000, 0x2000, LC_ROM_SAVE_READ, 0x09F00000,
                                 LC_FLASH_SAVE_WRITE}),
    [](const ::testing::TestParamInfo<BackupCase>& info) {
      // Types 2 and 3 occur more than once, so the variant is needed to keep the test names
      // unique, as in type2_variant2.
      return "type" + std::to_string(info.param.type) + "_variant" + std::to_string(info.param.variant);
    });

TEST_F(SimLoader, BackupCommandRules) {
  struct Rule {
    const char* name;
    std::uint32_t type;
    std::function<void(VcableClient&)> act;
    const char* message_part;
  };
  // The number after the two leading arguments of loader_command is how many result words the
  // client fetches, and an optional last value sets argument 3. Most rules break on the command
  // itself; the EEP4K read and the missing acknowledgement need a valid command first and break on
  // what follows.
  const Rule rules[] = {
      {"EEPROM read on SRAM", 1, [](VcableClient& h) { h.loader_command(LC_EEPROM_READ, 0, 0x1000, 0); },
       "its read command is LC_BACKUP_READ"},
      {"SRAM write on flash", 3, [](VcableClient& h) { h.loader_command(LC_SRAM_WRITE, 0, 0x1000, 0); },
       "its write command is LC_FLASH_SAVE_WRITE"},
      {"write on no backup", 0, [](VcableClient& h) { h.loader_command(LC_FLASH_SAVE_WRITE, 0, 0x1000, 0); },
       "which has no write command"},
      {"FLASH8M read without its base", 7,
       [](VcableClient& h) { h.loader_command(LC_ROM_SAVE_READ, 0x2000, 0x2000, 0); }, "below its base 0x9F00000"},
      {"FLASH8M read with the wrong block", 7,
       [](VcableClient& h) { h.loader_command(LC_ROM_SAVE_READ, 0x09F00000, 0x1000, 0); },
       "FLASH8M blocks are 0x2000 bytes"},
      {"EEP4K read of the wrong size", 4,
       [](VcableClient& h) {
         // The command is valid, 0x200 bytes being one EEP4K block, but those are 128 words and
         // the client asks for 64.
         h.loader_command(LC_EEPROM_READ, 0, 0x200, 0);
         h.receive_words(64);
       },
       "the LC_EEPROM_READ block is 128 words"},
      {"write without reading the acknowledgement", 1,
       [](VcableClient& h) {
         h.loader_command(LC_SRAM_WRITE, 0, 0x1000, 0);
         h.send_words(Bytes(0x1000, 0));
         h.loader_command(LC_BACKUP_READ, 0, 0x1000, 0);
       },
       "expected an OP_READ header for the 1-word acknowledgement of LC_SRAM_WRITE"},
      {"unknown loader command", 1, [](VcableClient& h) { h.loader_command(0xFFFF0042, 0, 0, 0); },
       "unknown loader command 0xFFFF0042"},
      {"argument 3 set", 1, [](VcableClient& h) { h.loader_command(LC_ROM_END, 0, 0, 1, 7); },
       "argument 3 = 0x7; argument 3 is always 0"},
      {"an argument LC_ROM_END does not use", 1, [](VcableClient& h) { h.loader_command(LC_ROM_END, 0, 4, 1); },
       "LC_ROM_END takes the arguments 0, 0, 0; got 0x0, 0x4, 0"},
      {"a length to LC_ERASE_BLOCK", 1, [](VcableClient& h) { h.loader_command(LC_ERASE_BLOCK, 0x20000, 1, 1); },
       "LC_ERASE_BLOCK takes the arguments x, 0, 0; got 0x20000, 0x1, 0"},
      {"result words fetched in the wrong count", 1,
       [](VcableClient& h) { h.loader_command(LC_ROM_INFO, 0, 0, 1); }, "LC_ROM_INFO has 3 result word(s)"},
  };
  for (const Rule& rule : rules) {
    SCOPED_TRACE(rule.name);
    client.close_connection();
    // The backup type decides which commands are legal, so it changes with the rule, and the
    // simulator is started anew because the previous one ended on its violation.
    start_with_loader({"--backup-type", std::to_string(rule.type), "--rom-size", "64k"});
    rule.act(client);
    expect_violation(rule.message_part);
  }
}

// The loader stays resident between runs: a later run finds the mark and
// the cached identification and uses the loader at once.
TEST_F(SimLoader, LoaderStaysResidentForTheNextRun) {
  Bytes loader = install_loader();
  // Started without --once, since the simulator has to outlive the first connection and serve a
  // second.
  start({"--loader-root", dir.path(), "--backup-type", "4", "--rom-size", "1m"});
  connect();
  load_loader(loader);
  // The host itself stores the backup type in register 3. The next run reads it from there instead
  // of asking the loader again.
  client.write_register(3, 4);
  client.close_connection();

  VcableClient later;
  connect(later);
  EXPECT_EQ(later.read_register(1), 0x12345678u);
  EXPECT_EQ(later.read_register(3), 4u);
  // Sent with no boot or upload on this connection, so it can only be answered by the loader left
  // from the first one. One EEP4K block is 0x80 words.
  later.loader_command(LC_EEPROM_READ, 0, 0x200, 0);
  EXPECT_EQ(later.receive_words(0x80), Bytes(0x200, 0xFF));
  EXPECT_FALSE(client.failed() || later.failed());
  later.close_connection();
  // Without --once the process does not end when a client leaves, so it is stopped rather than
  // waited for.
  EXPECT_EQ(sim->stop(), 0) << sim->error_output();
}

}  // namespace

namespace {

// A write-protected range keeps its bytes through programming and erasing,
// as a protected flash does; the bytes around it change as ever, and the
// simulator says what it kept.
TEST_F(SimLoader, WriteProtectedRangeKeepsItsBytes) {
  Bytes rom(0x10000, 0x00);
  write_file_bytes(dir.file("rom.bin"), rom);
  // Protects 0x1100 to 0x110F, in the middle of the block at 0x1000, so that the erase and the
  // write both run across it.
  start_with_loader({"--rom", dir.file("rom.bin"), "--erase-block", "0x1000", "--write-protect", "0x1100:0x10"});
  client.loader_command(LC_ERASE_BLOCK, 0x1000, 0, 1);
  // Covers 0x10F8 to 0x1117: 8 bytes before the protected range, its 16 bytes, and 8 after it.
  client.loader_command(LC_FLASH_WRITE, 0x10F8, 0x20, 0);
  client.send_words(Bytes(0x20, 0x5A));
  finish_cleanly();
  Bytes file = read_file_bytes(dir.file("rom.bin"));
  EXPECT_EQ(slice(file, 0x1000, 0xF8), Bytes(0xF8, 0xFF));  // erased
  EXPECT_EQ(slice(file, 0x10F8, 8), Bytes(8, 0x5A));        // erased, then written
  EXPECT_EQ(slice(file, 0x1100, 0x10), Bytes(0x10, 0x00));  // neither
  EXPECT_EQ(slice(file, 0x1110, 8), Bytes(8, 0x5A));
  // From the end of the write to the end of the erased block: 0x1118 + 0xEE8 = 0x2000.
  EXPECT_EQ(slice(file, 0x1118, 0xEE8), Bytes(0xEE8, 0xFF));
  EXPECT_EQ(slice(file, 0x0FFF, 1), Bytes(1, 0x00));  // the block before is not touched
  // Two notices with different wording are expected, both counting 0x10 bytes, because the erase
  // and the write each cover the whole range.
  EXPECT_NE(sim->error_output().find("left 0x10 write-protected bytes as they were"), std::string::npos)
      << sim->error_output();
  EXPECT_NE(sim->error_output().find("0x10 write-protected byte(s) were left as they were"), std::string::npos)
      << sim->error_output();
}

// A read fault strikes the chosen read of one byte and no other: a flipped
// bit, or the byte delivered twice with the rest of the chunk one place
// late. Reads that do not cover the byte are not counted.
TEST_F(SimLoader, ReadFaultStrikesOneReadOfTheByte) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool save;
    int struck;  // which of the two reads covering the byte (1 or 2)
    int bit;     // the bit flipped; -1: the byte repeated
    const char* notice;
  };
  // Leaving out the bit number means bit 0, and leaving out --fault-read means the first read. The
  // address counts within the ROM unless --fault-in-save moves it to the save memory.
  const Case cases[] = {
      {"bit 3 flipped in the first read", {"--flip-bit", "0x1011:3"}, false, 1, 3, "read 1 of ROM byte 0x1011: bit 3"},
      {"bit 0 flipped in the second read", {"--flip-bit", "0x1011", "--fault-read", "2"}, false, 2, 0,
       "read 2 of ROM byte 0x1011: bit 0"},
      {"byte repeated in the first read", {"--repeat-byte", "0x1011"}, false, 1, -1,
       "read 1 of ROM byte 0x1011: the byte delivered twice"},
      {"save byte flipped in the second read", {"--fault-in-save", "--flip-bit", "0x1011:7", "--fault-read", "2"},
       true, 2, 7, "read 2 of save byte 0x1011: bit 7"},
  };
  const Bytes rom = pattern_bytes(0x10000, 7);
  const Bytes save = pattern_bytes(0x8000, 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client.close_connection();
    // Both files are written afresh for each case, and both are always given to the simulator, so
    // the cases differ only in their fault options.
    write_file_bytes(dir.file("rom.bin"), rom);
    write_file_bytes(dir.file("save.sav"), save);
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--rom", dir.file("rom.bin"), "--save", dir.file("save.sav"), "--backup-type", "1"});
    start_with_loader(options);
    const Bytes& memory = c.save ? save : rom;
    Bytes expected = slice(memory, 0x1000, 0x1000);
    Bytes wrong = expected;
    if (c.bit < 0) {
      // Runs from the end downwards so that each byte takes its neighbour's old value. Index 0x11
      // is byte 0x1011 within the block at 0x1000: it appears again at 0x12, the rest moves up one
      // place and the last byte drops out.
      for (std::size_t i = 0xFFF; i > 0x11; --i) wrong[i] = wrong[i - 1];
    } else {
      wrong[0x11] = static_cast<std::uint8_t>(wrong[0x11] ^ (1 << c.bit));
    }
    // Both branches return 0x1000 bytes, but a ROM read needs the bus base and a long read, while
    // a save read takes a plain offset and ordinary words.
    auto read = [&](std::uint32_t offset) {
      if (c.save) {
        client.loader_command(LC_BACKUP_READ, offset, 0x1000, 0);
        return client.receive_words(0x400);
      }
      client.loader_command(LC_ROM_READ, ROM_BASE + offset, 0x1000, 0);
      return client.long_read(0x400);
    };
    EXPECT_EQ(read(0), slice(memory, 0, 0x1000));  // does not cover the byte
    // The read at 0 was not counted, so this is read 1 of the byte and the next is read 2. The
    // third must be correct in all cases, which shows that the fault strikes once.
    EXPECT_EQ(read(0x1000), c.struck == 1 ? wrong : expected);
    EXPECT_EQ(read(0x1000), c.struck == 2 ? wrong : expected);
    EXPECT_EQ(read(0x1000), expected);
    finish_cleanly();
    EXPECT_NE(sim->error_output().find(c.notice), std::string::npos) << sim->error_output();
    // Only what the host was given is wrong: the memory itself is as it was.
    EXPECT_EQ(read_file_bytes(dir.file(c.save ? "save.sav" : "rom.bin")), memory);
  }
}

}  // namespace
