// Ctrl-C during a flash command: the run stops at the end of the loader
// command in progress (long transfers are sent as commands of at most
// 256 KiB), says what it did and what the cartridge now holds, and ends by
// the signal. An fw --erase finishes the block in progress first and
// names its recovery file. The simulator sends SIGINT to the tool when a
// chosen frame arrives, before answering it.
//
// Enabled once the first signal only records the request (until then the
// process dies at once): run with --gtest_also_run_disabled_tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "cartridge_bench.h"

namespace {

constexpr std::size_t ROM_SIZE = 0x80000;  // four erase blocks of 0x20000
const ByteVector OLD_ROM = pattern_of(ROM_SIZE, 51);
const ByteVector BLANK_ROM(ROM_SIZE, 0xFF);
const ByteVector DATA = pattern_of(ROM_SIZE, 52);
const ByteVector PREVIOUS_DUMP = {9, 8, 7};

const ByteVector READ_CHUNK = {0x01, 0x00, 0x04, 0x07};  // a LongReadRequest of 0x1000 bytes
const ByteVector WRITE_CHUNK = {0x02, 0x00, 0x10};       // an OP_WRITE header of 0x4000 bytes
const ByteVector ERASE_COMMAND = {0x00, 0x04, 0x03, 0x00, 0xFF, 0xFF};
const ByteVector FLASH_WRITE_COMMAND = {0x00, 0x04, 0x05, 0x00, 0xFF, 0xFF};

ByteVector with(const ByteVector& rom, std::size_t at, const ByteVector& bytes) {
  ByteVector result = rom;
  std::copy(bytes.begin(), bytes.end(), result.begin() + static_cast<std::ptrdiff_t>(at));
  return result;
}

// ROM_SIZE bytes from `first` up to `at`, from `second` after it.
ByteVector joined(const ByteVector& first, const ByteVector& second, std::size_t at) {
  ByteVector result = second;
  std::copy(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(at), result.begin());
  return result;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> recovery_files(const std::string& state_dir) {
  std::vector<std::string> names = list_directory(state_dir);
  std::erase_if(names, [](const std::string& name) { return name.rfind("fw-erase-", 0) != 0; });
  return names;
}

struct Case {
  const char* what;
  std::vector<std::string> args;
  ByteVector rom;          // before the run
  ByteVector data;         // data.bin
  ByteVector frame_head;   // SIGINT on the n-th pipe-0 write that starts so
  int nth;
  std::vector<std::string> said;  // lines the run says, in this order
  ByteVector rom_after;    // what the message says the cartridge holds
  ByteVector finished;     // fw --erase: the ROM after the printed command; empty: no recovery file
};

TEST(FlashInterruption, CtrlCStopsAtTheEndOfALoaderCommand) {
  const ByteVector erase_data = pattern_of(0x48000, 53);  // at 0x10000: blocks 0x0 to 0x60000
  const ByteVector intended = with(OLD_ROM, 0x10000, erase_data);
  const Case cases[] = {
      {"fr",
       {"fr", "dump.bin"},
       OLD_ROM,
       {},
       READ_CHUNK,
       3,
       {"Interrupted: 0x40000 of 0x80000 bytes read from 0x0; dump.bin was not written (a previous file of that "
        "name is kept).\n"},
       OLD_ROM,
       {}},
      {"fw, writing",
       {"fw", "data.bin"},
       BLANK_ROM,
       DATA,
       WRITE_CHUNK,
       3,
       {"Interrupted: 0x40000 of 0x80000 bytes written from 0x0, none of them verified; the ROM from 0x40000 on was "
        "not changed.\n"},
       joined(DATA, BLANK_ROM, 0x40000),
       {}},
      {"fw, reading back",
       {"fw", "data.bin"},
       BLANK_ROM,
       DATA,
       READ_CHUNK,
       3,
       {"Interrupted: all 0x80000 bytes written from 0x0, 0x40000 of them verified.\n"},
       DATA,
       {}},
      {"fa",
       {"fa", "data.bin"},
       with(BLANK_ROM, 0, slice(OLD_ROM, 0, 0x8000)),
       slice(DATA, 0, 0x60000),
       WRITE_CHUNK,
       3,
       {"Start=0x8000  0x60000 bytes writeing.\n",
        "Interrupted: 0x40000 of 0x60000 bytes written from 0x8000, none of them verified; the ROM from 0x48000 on "
        "was not changed.\n"},
       with(with(BLANK_ROM, 0, slice(OLD_ROM, 0, 0x8000)), 0x8000, slice(DATA, 0, 0x40000)),
       {}},
      {"fe",
       {"fe"},
       OLD_ROM,
       {},
       ERASE_COMMAND,
       2,
       {"Erase START.\n", "Interrupted: 2 of 4 blocks erased from 0x0; the ROM from 0x40000 on was not changed.\n"},
       joined(BLANK_ROM, OLD_ROM, 0x40000),
       {}},
      {"fw --erase, in the second block",
       {"fw", "data.bin", "0x10000", "0x48000", "--erase"},
       OLD_ROM,
       erase_data,
       ERASE_COMMAND,
       2,
       {"Finishing block 0x20000 before stopping; press Ctrl-C again to stop now.\n",
        "Interrupted: 2 of 3 erase blocks from 0x0 erased and written, none of them verified; the ROM from 0x40000 "
        "on was not changed.\n",
        "To finish the write, run: wrenlo fw --erase "},
       joined(intended, OLD_ROM, 0x40000),
       intended},
      // Block 0 is blank once its erase is answered: it is made whole and
      // counted, never left blank behind "not changed".
      {"fw --erase, in the first block",
       {"fw", "data.bin", "0x10000", "0x48000", "--erase"},
       OLD_ROM,
       erase_data,
       ERASE_COMMAND,
       1,
       {"Finishing block 0x0 before stopping; press Ctrl-C again to stop now.\n",
        "Interrupted: 1 of 3 erase blocks from 0x0 erased and written, none of them verified; the ROM from 0x20000 "
        "on was not changed.\n",
        "To finish the write, run: wrenlo fw --erase "},
       joined(intended, OLD_ROM, 0x20000),
       intended},
      // The last block's 0x4000-byte writes are the 17th to the 24th: the
      // block's one write command ends, and the stop comes before the
      // read-back starts.
      {"fw --erase, writing the last block",
       {"fw", "data.bin", "0x10000", "0x48000", "--erase"},
       OLD_ROM,
       erase_data,
       WRITE_CHUNK,
       20,
       {"EWWWWWWWW\nInterrupted: all 0x60000 bytes written from 0x0, 0x0 of them verified.\n",
        "To finish the write, run: wrenlo fw --erase "},
       intended,
       intended},
      {"fw --erase, reading the kept bytes",
       {"fw", "data.bin", "0x10000", "0x48000", "--erase"},
       OLD_ROM,
       erase_data,
       READ_CHUNK,
       2,
       {"Interrupted before anything was erased: the ROM was not changed.\n"},
       OLD_ROM,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CartridgeBench bench;
    const std::vector<std::string> options = {"--rom", bench.file("rom.bin"), "--erase-block", "0x20000",
                                              "--loader-resident"};
    write_file_bytes(bench.file("data.bin"), c.data);

    // A clean run finds the frame.
    write_file_bytes(bench.file("rom.bin"), c.rom);
    ASSERT_TRUE(bench.start_sim(options)) << bench.sim_errors();
    ASSERT_EQ(bench.run(c.args).exit_status, 0);
    ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    const unsigned long frame = nth_command_frame(bench.transcript(), 1, c.frame_head, c.nth);
    ASSERT_NE(frame, 0u);

    write_file_bytes(bench.file("rom.bin"), c.rom);
    write_file_bytes(bench.file("dump.bin"), PREVIOUS_DUMP);
    std::vector<std::string> interrupted = options;
    interrupted.insert(interrupted.end(), {"--interrupt-on-frame", std::to_string(frame)});
    ASSERT_TRUE(bench.start_sim(interrupted)) << bench.sim_errors();
    const ProcessResult result = bench.run(c.args);
    EXPECT_EQ(bench.stop_sim(), 0) << bench.sim_errors();

    EXPECT_EQ(result.signal_number, SIGINT) << result.out;
    EXPECT_EQ(result.out.substr(0, BANNER_LINE.size()), BANNER_LINE);
    std::size_t at = 0;
    for (const std::string& line : c.said) {
      const std::size_t found = result.out.find(line, at);
      EXPECT_NE(found, std::string::npos) << "not said (in this order): " << line << "\n" << result.out;
      if (found != std::string::npos) at = found + line.size();
    }
    EXPECT_EQ(read_file_bytes(bench.file("rom.bin")), c.rom_after);
    EXPECT_EQ(read_file_bytes(bench.file("dump.bin")), PREVIOUS_DUMP);
    std::vector<std::string> left = list_directory(bench.path());
    std::erase_if(left, [](const std::string& name) { return name[0] != '.'; });
    EXPECT_EQ(left, std::vector<std::string>{}) << "a temporary file was left";

    const std::vector<std::string> kept = recovery_files(bench.state_dir());
    if (c.finished.empty()) {
      EXPECT_EQ(kept, std::vector<std::string>{});
      continue;
    }
    ASSERT_EQ(kept.size(), 1u);
    const std::string file = bench.state_dir() + "/" + kept[0];
    EXPECT_TRUE(contains(result.out, "wrenlo fw --erase " + file + " 0x0 0x60000\n")) << result.out;
    ASSERT_TRUE(bench.start_sim(options)) << bench.sim_errors();
    const ProcessResult finish = bench.run({"fw", "--erase", file, "0x0", "0x60000"});
    EXPECT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    EXPECT_EQ(finish.exit_status, 0) << finish.out;
    EXPECT_EQ(read_file_bytes(bench.file("rom.bin")), c.finished);
    EXPECT_EQ(recovery_files(bench.state_dir()), std::vector<std::string>{});
  }
}

// Long transfers are cut into loader commands of at most 0x40000 bytes: a
// read, a write and its read-back of 0x90000 bytes send three each, every
// one of them whole.
TEST(FlashInterruption, LongTransfersAreSentAsBoundedCommands) {
  CartridgeBench bench;
  const ByteVector data = pattern_of(0x90000, 54);
  write_file_bytes(bench.file("rom.bin"), ByteVector(0x100000, 0xFF));
  write_file_bytes(bench.file("data.bin"), data);
  ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--loader-resident"})) << bench.sim_errors();
  const ProcessResult write = bench.run({"fw", "data.bin", "0x10000", "0x90000"});
  const ProcessResult read = bench.run({"fr", "dump.bin", "0x10000", "0x90000"});
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  EXPECT_EQ(write.exit_status, 0) << write.out;
  EXPECT_EQ(read.exit_status, 0) << read.out;
  EXPECT_EQ(read_file_bytes(bench.file("dump.bin")), data);
  // The ROM commands only (not the cart variant every run asks).
  auto rom_commands = [&](unsigned connection) {
    std::vector<std::string> commands = loader_commands(bench.transcript(), connection);
    std::erase_if(commands, [](const std::string& command) {
      return command.rfind("FFFF0005 ", 0) != 0 && command.rfind("FFFF0012 ", 0) != 0;
    });
    return commands;
  };
  const std::vector<std::string> reads = {"FFFF0012 8010000 40000 0", "FFFF0012 8050000 40000 0",
                                          "FFFF0012 8090000 10000 0"};
  EXPECT_EQ(rom_commands(1), (std::vector<std::string>{"FFFF0005 10000 40000 0", "FFFF0005 50000 40000 0",
                                                       "FFFF0005 90000 10000 0", reads[0], reads[1], reads[2]}));
  EXPECT_EQ(rom_commands(2), reads);
}

// The reader of standard output goes away while a long dump is under way
// (wrenlo fr dump.bin | head -c 120, wrenlo fr - | head -c 64): SIGPIPE ends
// the run, but only once the loader command in progress has moved all its
// data, as after Ctrl-C, so the next run finds the loader idle; each later
// write into the pipe is no second request. A previous dump is kept. The
// pipe holds a page, far less than the ROM's marks or bytes: the run cannot
// have finished before the reader went.
TEST(FlashInterruption, VanishedReaderStopsAtTheEndOfALoaderCommand) {
  constexpr unsigned LONG_ROM = 0x2000000;  // 128 read commands, 8192 marks
  const ByteVector rom = pattern_of(LONG_ROM, 55);
  struct Case {
    std::vector<std::string> args;
    std::string read_until;  // what the reader takes before it goes
  };
  const Case cases[] = {
      {{"fr", "dump.bin"}, "RRR"},                                // the marks
      {{"fr", "-"}, std::string(rom.begin(), rom.begin() + 64)},  // the dump itself
  };
  CartridgeBench bench;
  write_file_bytes(bench.file("rom.bin"), rom);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    write_file_bytes(bench.file("dump.bin"), PREVIOUS_DUMP);
    ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--loader-resident"})) << bench.sim_errors();
    const int status = run_with_reader_gone(bench, c.args, c.read_until);
    ASSERT_NE(status, -1);
    EXPECT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGPIPE);

    const std::vector<ReadCommand> reads = rom_read_commands(bench.transcript(), 1);
    ASSERT_FALSE(reads.empty());
    EXPECT_LT(reads.size(), LONG_ROM / 0x40000) << "the run did not stop early";
    for (std::size_t i = 0; i < reads.size(); ++i) {
      EXPECT_EQ(reads[i].length, 0x40000u) << "command " << i;
      EXPECT_EQ(reads[i].delivered, reads[i].length) << "command " << i << " was left in the middle";
    }
    EXPECT_EQ(read_file_bytes(bench.file("dump.bin")), PREVIOUS_DUMP);
    EXPECT_EQ(list_directory(bench.path()),
              (std::vector<std::string>{"dump.bin", "rom.bin", "root", "transcript.txt"}))
        << "a file was left";
  }
}

// Into a file or a pipe the progress marks are written out together, not
// one by one, but always before a command that changes the cartridge: a run
// ended at once in the second write command (a second Ctrl-C, which leaves
// no time to write anything held) has shown every mark of the first.
TEST(FlashInterruption, MarksAreOutBeforeACommandThatChangesTheCartridge) {
  CartridgeBench bench;
  const std::vector<std::string> options = {"--rom", bench.file("rom.bin"), "--loader-resident"};
  write_file_bytes(bench.file("rom.bin"), BLANK_ROM);
  write_file_bytes(bench.file("data.bin"), DATA);
  ASSERT_TRUE(bench.start_sim(options)) << bench.sim_errors();
  ASSERT_EQ(bench.run({"fw", "data.bin", "--no-verify"}).exit_status, 0);
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  const unsigned long frame = nth_command_frame(bench.transcript(), 1, FLASH_WRITE_COMMAND, 2);
  ASSERT_NE(frame, 0u);

  write_file_bytes(bench.file("rom.bin"), BLANK_ROM);
  std::vector<std::string> interrupted = options;
  interrupted.insert(interrupted.end(), {"--interrupt-on-frame", std::to_string(frame), "--interrupt-on-frame",
                                         std::to_string(frame + 1)});
  ASSERT_TRUE(bench.start_sim(interrupted)) << bench.sim_errors();
  const ProcessResult result = bench.run({"fw", "data.bin", "--no-verify"});
  bench.stop_sim();

  EXPECT_EQ(result.signal_number, SIGINT) << result.out;
  const std::string head = "0x80000 bytes writeing.\n";
  const std::size_t at = result.out.find(head);
  ASSERT_NE(at, std::string::npos) << result.out;
  // 0x40000 bytes in chunks of 0x4000, then the line the second request says.
  EXPECT_EQ(result.out.substr(at + head.size()), std::string(16, 'W') + "\n" + MID_COMMAND_TEXT) << result.out;
}

}  // namespace
