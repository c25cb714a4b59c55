// The flash ROM commands end to end: the real binary against the simulator,
// checking standard output, the exit status, the files and the frames.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cartridge_bench.h"
#include "scripted_peer.h"

namespace {

// The replies a cable with the loader resident gives up to the operation:
// REG_LOADER twice, registers 3 to 6 (no backup, flash ROM), the cart
// variant, the write of REG_LOADER.
std::vector<std::uint32_t> resident_replies(std::uint32_t rom_size) {
  return {0x12345678, 0x12345678, 0, 2, rom_size, 0x20000, 0, 0};
}

// Erase, write, read back: four runs on one simulator, the first of which
// uploads the loader; the others find it resident and take the cached
// identification.
TEST(FlashRom, EraseWriteAndReadBack) {
  CartridgeBench bench;
  write_file_bytes(bench.file("rom.bin"), pattern_of(0x20000, 7));
  ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--erase-block", "0x8000"})) << bench.sim_errors();
  const std::string id = BANNER_LINE + rom_line(0x20000);

  ProcessResult erase = bench.run({"fe"});
  EXPECT_EQ(erase.out, id + "Erase START.\nEEEE\nErase END.\n");
  EXPECT_EQ(erase.exit_status, 0);
  EXPECT_EQ(read_file_bytes(bench.file("rom.bin")), ByteVector(0x20000, 0xFF));

  const ByteVector data = pattern_of(0x4003, 8);
  write_file_bytes(bench.file("data.bin"), data);
  ProcessResult write = bench.run({"fw", "data.bin"});
  EXPECT_EQ(write.out, id + "0x4003 bytes writeing.\nWWVVVVV\nVerify OK.\n");
  EXPECT_EQ(write.exit_status, 0);

  ProcessResult read = bench.run({"fr", "dump.bin"});
  EXPECT_EQ(read.out, id + "0x20000 bytes reading.\n" + std::string(32, 'R'));
  EXPECT_EQ(read.exit_status, 0);
  ByteVector expected = data;
  expected.resize(0x20000, 0xFF);
  EXPECT_EQ(read_file_bytes(bench.file("dump.bin")), expected);

  ProcessResult part = bench.run({"fr", "part.bin", "0x4000", "3"});
  EXPECT_EQ(part.out, id + "0x3 bytes reading.\nR");
  EXPECT_EQ(read_file_bytes(bench.file("part.bin")), slice(data, 0x4000, 0x4003));

  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  const auto& frames = bench.transcript();
  EXPECT_EQ(loader_commands(frames, 1),
            (std::vector<std::string>{"FFFF000C 0 0 0", "FFFF0001 0 0 0", "FFFF0021 0 0 0", "FFFF0003 0 0 0",
                                      "FFFF0003 8000 0 0", "FFFF0003 10000 0 0", "FFFF0003 18000 0 0"}));
  EXPECT_TRUE(booted_or_uploaded(frames, 1));
  for (unsigned connection : {2u, 3u, 4u}) EXPECT_FALSE(booted_or_uploaded(frames, connection)) << connection;
  EXPECT_EQ(loader_commands(frames, 2),
            (std::vector<std::string>{"FFFF0021 0 0 0", "FFFF0005 0 4003 0", "FFFF0012 8000000 4003 0"}));
  // The last word is completed with erased bytes, not leftovers.
  ByteVector sent = data;
  sent.push_back(0xFF);
  EXPECT_EQ(data_sent_after(frames, 2, 0xFFFF0005), sent);
  EXPECT_EQ(loader_commands(frames, 4), (std::vector<std::string>{"FFFF0021 0 0 0", "FFFF0012 8004000 3 0"}));
}

TEST(FlashRom, ResidentLoaderTakesTheCachedIdentification) {
  CartridgeBench bench;
  ASSERT_TRUE(bench.start_sim({"--rom-size", "0x2000", "--rom-type", "1", "--backup-type", "3"})) << bench.sim_errors();
  const std::string id = BANNER_LINE + "MASK ROM SIZE=0x2000\nFLASH512K SIZE=0x10000\n";
  for (int run = 0; run < 2; ++run) {
    ProcessResult read = bench.run({"fr", "dump.bin"});
    EXPECT_EQ(read.out, id + "0x2000 bytes reading.\nRR") << run;
    EXPECT_EQ(read.exit_status, 0);
  }
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  std::vector<std::string> second_run;
  for (const TranscriptFrame& f : bench.transcript())
    if (f.connection == 2 && f.from_host && f.type == 'W' && f.pipe == 0 && f.data.size() <= 6)
      second_run.push_back(hex_of(f.data));
  // The mark (at the boot and at the resident check), then registers 3 to 6, the variant's header and the mark
  // written again: no handshake, no upload, no identification commands.
  EXPECT_EQ(second_run, (std::vector<std::string>{"03 01", "03 01", "03 03", "03 04", "03 05", "03 06", "01 01 00",
                                                  "03 81 78 56 34 12"}));
  EXPECT_FALSE(booted_or_uploaded(bench.transcript(), 2));
  EXPECT_EQ(loader_commands(bench.transcript(), 2),
            (std::vector<std::string>{"FFFF0021 0 0 0", "FFFF0012 8000000 2000 0"}));
}

TEST(FlashRom, WriteClampsToTheRomAndTheFile) {
  struct Case {
    unsigned rom_size;
    std::vector<std::string> numbers;
    std::string printed;
    std::string command;
    unsigned written;
  };
  const unsigned FILE_SIZE = 0x2000;
  const Case cases[] = {
      {0x1000, {}, "Write size(0x2000) is too big.\n0x1000 bytes writeing.\nWV\nVerify OK.\n", "FFFF0005 0 1000 0",
       0x1000},
      {0x10000,
       {"0x100", "0x20000"},
       "Write size(0x20000) is too big.\nWrite size is larger than file size.\n0x2000 bytes writeing.\nWVV\nVerify "
       "OK.\n",
       "FFFF0005 100 2000 0",
       0x2000},
      {0x10000,
       {"0", "12k"},
       "Write size is larger than file size.\n0x2000 bytes writeing.\nWVV\nVerify OK.\n",
       "FFFF0005 0 2000 0",
       0x2000},
      // The room is what lies behind the start: 0x1800 bytes of the file.
      {0x11800,
       {"0x10000", "0x2000"},
       "Write size(0x2000) is too big.\n0x1800 bytes writeing.\nWVV\nVerify OK.\n",
       "FFFF0005 10000 1800 0",
       0x1800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    CartridgeBench bench;
    write_file_bytes(bench.file("rom.bin"), ByteVector(c.rom_size, 0xFF));
    const ByteVector data = pattern_of(FILE_SIZE, 3);
    write_file_bytes(bench.file("data.bin"), data);
    ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--loader-resident"})) << bench.sim_errors();
    std::vector<std::string> args = {"fw", "data.bin"};
    args.insert(args.end(), c.numbers.begin(), c.numbers.end());
    ProcessResult result = bench.run(args);
    EXPECT_EQ(result.out, BANNER_LINE + rom_line(c.rom_size) + c.printed);
    EXPECT_EQ(result.exit_status, 0);
    ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    const std::vector<std::string> commands = loader_commands(bench.transcript(), 1);
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[1], c.command);
    const ByteVector rom = read_file_bytes(bench.file("rom.bin"));
    EXPECT_EQ(rom.size(), c.rom_size);  // nothing written past the end
    const unsigned start = c.numbers.empty() ? 0 : static_cast<unsigned>(std::stoul(c.numbers[0], nullptr, 0));
    EXPECT_EQ(slice(rom, start, start + c.written), slice(data, 0, c.written));
  }
}

TEST(FlashRom, AppendAfterExistingData) {
  CartridgeBench bench;
  // 64 KiB of data, then blank flash up to 1 MiB.
  ByteVector rom = pattern_of(0x10000, 4);
  rom.resize(0x100000, 0xFF);
  write_file_bytes(bench.file("rom.bin"), rom);
  const ByteVector first = pattern_of(0x1000, 5);
  const ByteVector second = pattern_of(5, 6);
  write_file_bytes(bench.file("first.bin"), first);
  write_file_bytes(bench.file("second.bin"), second);
  ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--cart-variant", "1"})) << bench.sim_errors();
  const std::string id = BANNER_LINE + rom_line(0x100000);

  ProcessResult append = bench.run({"fa", "first.bin"});
  EXPECT_EQ(append.out, id + "Start=0x10000  0x1000 bytes writeing.\nWV\nVerify OK.\n");
  EXPECT_EQ(append.exit_status, 0);
  // The data now ends at 0x11000: the next append starts at the next 32 KiB.
  // Its length reaches past the end of the file.
  ProcessResult again = bench.run({"fa", "second.bin", "0", "0x20"});
  EXPECT_EQ(again.out, id + "Start=0x18000  0x20 bytes writeing.\nWV\nVerify OK.\n");
  EXPECT_EQ(again.exit_status, 0);

  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  const ByteVector now = read_file_bytes(bench.file("rom.bin"));
  EXPECT_EQ(slice(now, 0, 0x10000), slice(rom, 0, 0x10000));
  EXPECT_EQ(slice(now, 0x10000, 0x11000), first);
  EXPECT_EQ(slice(now, 0x18000, 0x18005), second);
  EXPECT_EQ(std::count(now.begin() + 0x18005, now.end(), 0xFF), 0x100000 - 0x18005);
  EXPECT_EQ(loader_commands(bench.transcript(), 2),
            (std::vector<std::string>{"FFFF0021 0 0 0", "FFFF0020 0 0 0", "FFFF0005 18000 20 0",
                                      "FFFF0012 8018000 20 0"}));
  ByteVector sent = second;
  sent.resize(0x20, 0xFF);  // past the end of the file: erased bytes
  EXPECT_EQ(data_sent_after(bench.transcript(), 2, 0xFFFF0005), sent);
}

TEST(FlashRom, AppendOnVariantZeroStartsPastAFourMiBBoundary) {
  struct Case {
    unsigned rom_size;
    unsigned data_size;  // the ROM's data before its blank tail
    std::string printed;
    int status;
    std::vector<std::string> commands;
  };
  const Case cases[] = {
      {0x800000,
       0x10000,
       "Start=0x408000  0x1000 bytes writeing.\nWV\nVerify OK.\n",
       0,
       {"FFFF0021 0 0 0", "FFFF0020 0 0 0", "FFFF0005 408000 1000 0", "FFFF0012 8408000 1000 0"}},
      // A full ROM: the start lies past its end, nothing is written, and the
      // run fails.
      {0x400000,
       0x400000,
       "No room to append: the append would start at 0x408000, at or past the end of the ROM (0x400000 bytes); "
       "nothing was written.\n",
       255,
       {"FFFF0021 0 0 0", "FFFF0020 0 0 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    CartridgeBench bench;
    ByteVector rom(c.data_size, 0x00);
    rom.resize(c.rom_size, 0xFF);
    write_file_bytes(bench.file("rom.bin"), rom);
    const ByteVector data = pattern_of(0x1000, 9);
    write_file_bytes(bench.file("data.bin"), data);
    ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--loader-resident"})) << bench.sim_errors();
    ProcessResult result = bench.run({"fa", "data.bin"});
    EXPECT_EQ(result.out, BANNER_LINE + rom_line(c.rom_size) + c.printed);
    EXPECT_EQ(result.exit_status, c.status);
    ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    EXPECT_EQ(loader_commands(bench.transcript(), 1), c.commands);
    if (c.data_size < c.rom_size) {
      EXPECT_EQ(slice(read_file_bytes(bench.file("rom.bin")), 0x408000, 0x409000), data);
    }
  }
}

// The cable is unplugged part-way through a transfer: the run ends with
// status -1 after the chunks that completed, and a read command leaves the
// previous output file as it was.
TEST(FlashRom, UnpluggedDuringATransfer) {
  struct Case {
    std::vector<std::string> args;
    ByteVector chunk_head;  // the frame that starts each chunk
    std::string printed;
  };
  const Case cases[] = {
      {{"fr", "dump.bin"}, {0x01, 0x00, 0x04, 0x07}, "0x20000 bytes reading.\nRRRR"},
      {{"fw", "data.bin"}, {0x02, 0x00, 0x10}, "0x20000 bytes writeing.\nWWWW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    CartridgeBench bench;
    write_file_bytes(bench.file("dump.bin"), {9, 8, 7});
    write_file_bytes(bench.file("data.bin"), pattern_of(0x20000, 1));
    // A clean run first, to find the frame of the fifth chunk.
    ASSERT_TRUE(bench.start_sim({"--rom-size", "0x20000", "--loader-resident"})) << bench.sim_errors();
    bench.run(c.args);
    ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    const unsigned long fifth = nth_command_frame(bench.transcript(), 1, c.chunk_head, 5);
    ASSERT_NE(fifth, 0u);
    write_file_bytes(bench.file("dump.bin"), {9, 8, 7});

    ASSERT_TRUE(
        bench.start_sim({"--rom-size", "0x20000", "--loader-resident", "--close-after-frame", std::to_string(fifth)}))
        << bench.sim_errors();
    ProcessResult result = bench.run(c.args);
    bench.stop_sim();
    EXPECT_EQ(result.out, BANNER_LINE + rom_line(0x20000) + c.printed + LINK_FAILED_TEXT);
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_EQ(read_file_bytes(bench.file("dump.bin")), (ByteVector{9, 8, 7}));
    std::vector<std::string> files = list_directory(bench.path());
    std::erase_if(files, [](const std::string& name) { return name == "root" || name == "transcript.txt"; });
    EXPECT_EQ(files, (std::vector<std::string>{"data.bin", "dump.bin"}));
  }
}

TEST(FlashRom, OutputThatCannotBeWrittenEndsWithMinusOne) {
  CartridgeBench bench;
  ASSERT_TRUE(bench.start_sim({"--rom-size", "0x40000", "--loader-resident"})) << bench.sim_errors();
  ProcessResult result = bench.run({"fr", "/dev/full"});
  bench.stop_sim();
  const std::string head = BANNER_LINE + rom_line(0x40000) + "0x40000 bytes reading.\n";
  const std::string tail = "\nError: can't write /dev/full file; the operation did not complete.\n";
  EXPECT_EQ(result.out.substr(0, head.size()), head);
  ASSERT_GE(result.out.size(), tail.size());
  EXPECT_EQ(result.out.substr(result.out.size() - tail.size()), tail);
  EXPECT_EQ(result.exit_status, 255);
}

// Identifications the simulator cannot give, from a scripted cable with
// the loader resident: the tool refuses them before sending any command of
// the operation.
TEST(FlashRom, IdentificationsThatCannotBeWorkedWith) {
  struct Case {
    std::vector<std::string> args;
    std::uint32_t rom_size, erase_block;
    std::string printed;
  };
  const Case cases[] = {
      {{"fe"}, 0x100000, 0, "Error: the cartridge reports an erase block size of 0x0; nothing was erased.\n"},
      {{"fe"},
       0x100000,
       0xFFFE0000,
       "Error: the cartridge reports an erase block size of 0xFFFE0000; nothing was erased.\n"},
      {{"fr", "dump.bin"},
       0x80000000,
       0x20000,
       "Error: the cartridge reports a ROM size of 0x80000000, which cannot be transferred; nothing was sent.\n"},
      {{"fw", "data.bin"},
       0xFFFFFFFF,
       0x20000,
       "Error: the cartridge reports a ROM size of 0xFFFFFFFF, which cannot be transferred; nothing was sent.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    CartridgeBench bench;
    write_file_bytes(bench.file("dump.bin"), {9, 8, 7});
    write_file_bytes(bench.file("data.bin"), {1, 2, 3});
    std::vector<std::uint32_t> replies = resident_replies(c.rom_size);
    replies[5] = c.erase_block;
    std::size_t next = 0;
    const std::string socket = bench.file("cable.sock");
    ScriptedPeer peer(socket, [&](const PeerFrame& frame) {
      PeerAnswer answer = ScriptedPeer::full_answer(frame);
      if (frame.type == 'R' && next < replies.size()) {
        const std::uint32_t word = replies[next++];
        for (int i = 0; i < 4; ++i)
          answer.data[static_cast<std::size_t>(i)] = static_cast<unsigned char>(word >> (8 * i));
      }
      return answer;
    });
    ProcessOptions options;
    options.working_directory = bench.path();
    options.environment = {{"WRENLO_ROOT", bench.file("root")}, {"WRENLO_CABLE", socket}};
    ProcessResult result = run_wrenlo(c.args, options);
    std::vector<PeerFrame> frames = peer.finish();
    char rom[64];
    std::snprintf(rom, sizeof rom, "FLASH ROM SIZE=0x%X\n", c.rom_size);
    EXPECT_EQ(result.out, BANNER_LINE + rom + c.printed);
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_EQ(next, replies.size());
    // The last command pipe message was the mark's write: nothing of the
    // operation followed.
    ASSERT_FALSE(frames.empty());
    std::size_t last = frames.size() - 1;
    while (last > 0 && !(frames[last].type == 'W' && frames[last].pipe == 0)) --last;
    EXPECT_EQ(hex_of(frames[last].data), "03 81 78 56 34 12");
    EXPECT_EQ(read_file_bytes(bench.file("dump.bin")), (ByteVector{9, 8, 7}));
  }
}

// Reads what a terminal has shown so far, waiting up to `seconds` for the
// count of "R" after "reading." to reach `wanted`; returns that count.
std::size_t progress_on_terminal(int master, std::string& shown, std::size_t wanted, double seconds) {
  auto count = [&] {
    std::size_t at = shown.find("reading.");
    return at == std::string::npos
               ? 0
               : static_cast<std::size_t>(std::count(shown.begin() + static_cast<long>(at), shown.end(), 'R'));
  };
  for (int waited_ms = 0; count() < wanted && waited_ms < seconds * 1000; waited_ms += 10) {
    pollfd ready = {master, POLLIN, 0};
    if (poll(&ready, 1, 10) <= 0) continue;
    char buffer[256];
    ssize_t got = read(master, buffer, sizeof buffer);
    if (got > 0) shown.append(buffer, static_cast<std::size_t>(got));
  }
  return count();
}

// On a terminal each "R" shows as its chunk completes: when the request for
// the next chunk reaches the cable, the terminal already shows the "R" of
// every chunk before it.
TEST(FlashRom, ProgressShowsOnATerminalAsEachChunkCompletes) {
  CartridgeBench bench;
  const std::vector<std::uint32_t> replies = resident_replies(0x3000);
  std::size_t next = 0;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave_name = ptsname(master);
  std::string shown;
  std::vector<std::size_t> seen_at_request;
  const std::string socket = bench.file("cable.sock");
  ScriptedPeer peer(socket, [&](const PeerFrame& frame) {
    PeerAnswer answer = ScriptedPeer::full_answer(frame);
    if (frame.type == 'R' && next < replies.size()) {
      for (int i = 0; i < 4; ++i)
        answer.data[static_cast<std::size_t>(i)] = static_cast<unsigned char>(replies[next] >> (8 * i));
      ++next;
    }
    if (frame.type == 'W' && frame.pipe == 0 && frame.value == 64) {
      const std::size_t earlier = seen_at_request.size();
      seen_at_request.push_back(progress_on_terminal(master, shown, earlier, earlier == 0 ? 0 : 5));
    }
    return answer;
  });

  const std::string binary = wrenlo_binary();
  const std::string root = bench.file("root");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setsid();
    int slave = open(slave_name.c_str(), O_RDWR);
    if (slave < 0 || chdir(bench.path().c_str()) != 0) _exit(127);
    dup2(slave, 1);
    setenv("WRENLO_ROOT", root.c_str(), 1);
    setenv("WRENLO_CABLE", socket.c_str(), 1);
    execl(binary.c_str(), binary.c_str(), "fr", "dump.bin", static_cast<char*>(nullptr));
    _exit(127);
  }
  peer.finish();
  int status = 0;
  waitpid(child, &status, 0);
  progress_on_terminal(master, shown, 3, 1);
  close(master);

  EXPECT_EQ(seen_at_request, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_NE(shown.find("0x3000 bytes reading.\r\nRRR"), std::string::npos) << shown;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file_bytes(bench.file("dump.bin")).size(), 0x3000u);
}

}  // namespace
