// The flash ROM commands end to end: the real binary against the simulator,
// checking standard output, the exit status, the files and the frames.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "cartridge_bench.h"
#include "dump_facts.h"
#include "scripted_peer.h"

namespace {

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
  EXPECT_EQ(write.out, id + write_header_lines(data) + "0x4003 bytes writeing.\nWWVVVVV\nVerify OK.\n" +
                           hash_line(data));
  EXPECT_EQ(write.exit_status, 0);

  ByteVector expected = data;
  expected.resize(0x20000, 0xFF);
  ProcessResult read = bench.run({"fr", "dump.bin"});
  EXPECT_EQ(read.out, id + "0x20000 bytes reading.\n" + std::string(32, 'R') + "\n" + hash_line(expected) +
                          header_lines(expected, DUMP_VERDICT) + data_end_line(expected));
  EXPECT_EQ(read.exit_status, 0);
  EXPECT_EQ(read_file_bytes(bench.file("dump.bin")), expected);

  ProcessResult part = bench.run({"fr", "part.bin", "0x4000", "3"});
  EXPECT_EQ(part.out, id + "0x3 bytes reading.\nR\n" + hash_line(slice(data, 0x4000, 0x4003)));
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
    const ByteVector dumped = read_file_bytes(bench.file("dump.bin"));
    EXPECT_EQ(read.out, id + "0x2000 bytes reading.\nRR\n" + hash_line(dumped) + header_lines(dumped, DUMP_VERDICT) +
                            data_end_line(dumped))
        << run;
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
    const unsigned start = c.numbers.empty() ? 0 : static_cast<unsigned>(std::stoul(c.numbers[0], nullptr, 0));
    // A write at 0 shows the file's header before it starts; every write
    // ends with the hash of the bytes it sent.
    std::string printed = c.printed;
    if (start == 0) printed.insert(printed.rfind('\n', printed.find(" bytes writeing.")) + 1, write_header_lines(data));
    printed += hash_line(slice(data, 0, c.written));
    EXPECT_EQ(result.out, BANNER_LINE + rom_line(c.rom_size) + printed);
    EXPECT_EQ(result.exit_status, 0);
    ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    const std::vector<std::string> commands = loader_commands(bench.transcript(), 1);
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[1], c.command);
    const ByteVector rom = read_file_bytes(bench.file("rom.bin"));
    EXPECT_EQ(rom.size(), c.rom_size);  // nothing written past the end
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
  EXPECT_EQ(append.out, id + "Start=0x10000  0x1000 bytes writeing.\nWV\nVerify OK.\n" + hash_line(first));
  EXPECT_EQ(append.exit_status, 0);
  // The data now ends at 0x11000: the next append starts at the next 32 KiB.
  // Its length reaches past the end of the file.
  ProcessResult again = bench.run({"fa", "second.bin", "0", "0x20"});
  ByteVector sent = second;
  sent.resize(0x20, 0xFF);  // past the end of the file: erased bytes, sent and hashed
  EXPECT_EQ(again.out, id + "Start=0x18000  0x20 bytes writeing.\nWV\nVerify OK.\n" + hash_line(sent));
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
      // A full ROM that ends 32 KiB past a 4 MiB boundary: the start is its
      // very end, and no room is no room.
      {0x408000,
       0x408000,
       "No room to append: the append would start at 0x408000, at or past the end of the ROM (0x408000 bytes); "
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
    EXPECT_EQ(result.out, BANNER_LINE + rom_line(c.rom_size) + c.printed + (c.status == 0 ? hash_line(data) : ""));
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
    // fw at offset 0 shows the file's header first.
    const std::string header = c.args[0] == "fw" ? write_header_lines(pattern_of(0x20000, 1)) : "";
    // Cut in the middle of a command's data phase: the loader waits for the rest.
    EXPECT_EQ(result.out, BANNER_LINE + rom_line(0x20000) + header + c.printed + LINK_FAILED_TEXT + MID_COMMAND_TEXT);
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
  // The read stopped inside a loader command: the handheld waits for the rest.
  const std::string tail = "\nError: can't write /dev/full file; the operation did not complete.\n" + MID_COMMAND_TEXT;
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
    ScriptedPeer peer(socket, [&](const PeerFrame& frame) { return answer_with_words(frame, replies, next); });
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

// Runs wrenlo with its standard output on a pseudo-terminal (of `columns`
// columns; 0: as the system makes it); returns what the terminal showed,
// the exit status and the seconds the run took.
struct TerminalRun {
  std::string shown;
  int status = -1;
  double seconds = 0;
};

TerminalRun run_on_terminal(CartridgeBench& bench, const std::vector<std::string>& args, unsigned short columns = 0) {
  TerminalRun run;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return run;
  if (columns != 0) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    if (ioctl(master, TIOCSWINSZ, &size) != 0) return run;
  }
  const std::string slave_name = ptsname(master);
  const std::string binary = wrenlo_binary();
  const std::string root = bench.file("root");
  const std::string socket = bench.sim_socket();
  const std::string state = bench.file("state");  // never the developer's journal
  std::vector<std::string> words = {binary};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const auto started = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    setsid();
    int slave = open(slave_name.c_str(), O_RDWR);
    if (slave < 0 || chdir(bench.path().c_str()) != 0) _exit(127);
    dup2(slave, 1);
    setenv("WRENLO_ROOT", root.c_str(), 1);
    setenv("WRENLO_CABLE", socket.c_str(), 1);
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  if (child < 0) {  // never waitpid(-1) or kill(-1)
    close(master);
    return run;
  }
  // Read until the child has ended and the terminal has nothing more.
  bool ended = false;
  for (int waited_ms = 0; waited_ms < 60000; waited_ms += 10) {
    pollfd ready = {master, POLLIN, 0};
    if (poll(&ready, 1, 10) > 0) {
      char buffer[4096];
      ssize_t got = read(master, buffer, sizeof buffer);
      if (got > 0) {
        run.shown.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
    }
    if (ended) break;
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      ended = true;
      run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
  }
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  close(master);
  return run;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// On a terminal one line redraws itself in place of the marks: operation,
// bytes done of the total, percent, rate and time, ending with the final
// figures; the hash line follows on a line of its own. Redraws are few:
// at most about ten a second, not one per chunk. (Into a pipe the marks
// stay as they were: every other test here checks them byte for byte.)
TEST(FlashRom, ProgressLineOnATerminal) {
  CartridgeBench bench;
  const ByteVector rom = pattern_of(0x100000, 61);
  write_file_bytes(bench.file("rom.bin"), rom);
  ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--loader-resident"})) << bench.sim_errors();
  const TerminalRun run = run_on_terminal(bench, {"fr", "dump.bin"});
  bench.stop_sim();

  EXPECT_EQ(run.status, 0) << run.shown;
  EXPECT_EQ(read_file_bytes(bench.file("dump.bin")), rom);
  const std::string head = "0x100000 bytes reading.\r\n";
  const std::size_t at = run.shown.find(head);
  ASSERT_NE(at, std::string::npos) << run.shown;
  const std::size_t tail_at = run.shown.find("\r\nCRC32=");
  ASSERT_NE(tail_at, std::string::npos) << run.shown;
  const std::string progress = run.shown.substr(at + head.size(), tail_at - at - head.size());
  EXPECT_EQ(progress.find('R'), std::string::npos) << "marks on a terminal: " << progress;
  const std::size_t redraws = count_of(progress, "\rread ");
  EXPECT_GE(redraws, 2u) << progress;  // the first chunk and the final figures
  EXPECT_LE(static_cast<double>(redraws), 2 + 10 * run.seconds + 1) << progress;
  // The final figures: everything done, a rate, the time it took.
  const std::string last = progress.substr(progress.rfind('\r'));
  EXPECT_NE(last.find("1024.0 KiB of 1024.0 KiB  100%"), std::string::npos) << last;
  EXPECT_NE(last.find(" KiB/s  "), std::string::npos) << last;
  EXPECT_NE(last.find(" in all"), std::string::npos) << last;
  EXPECT_NE(run.shown.find("\r\n" + hash_line(rom).substr(0, hash_line(rom).size() - 1) + "\r\n"), std::string::npos)
      << run.shown;
}

// On a narrow terminal the line still fits (no redraw reaches the last
// column, so none wraps and leaves a stale line behind), and its amounts
// keep the unit of the total from the first redraw to the last.
TEST(FlashRom, ProgressLineFitsANarrowTerminal) {
  CartridgeBench bench;
  const ByteVector rom = pattern_of(0xC00000, 62);
  write_file_bytes(bench.file("rom.bin"), rom);
  ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--loader-resident"})) << bench.sim_errors();
  const TerminalRun run = run_on_terminal(bench, {"fr", "dump.bin"}, 50);
  bench.stop_sim();

  EXPECT_EQ(run.status, 0) << run.shown;
  EXPECT_EQ(read_file_bytes(bench.file("dump.bin")), rom);
  const std::string head = "0xC00000 bytes reading.\r\n";
  const std::size_t at = run.shown.find(head);
  ASSERT_NE(at, std::string::npos) << run.shown;
  const std::size_t tail_at = run.shown.find("\r\nCRC32=");
  ASSERT_NE(tail_at, std::string::npos) << run.shown;
  std::vector<std::string> redraws;
  std::istringstream progress(run.shown.substr(at + head.size() + 1, tail_at - at - head.size() - 1));
  for (std::string redraw; std::getline(progress, redraw, '\r');) redraws.push_back(redraw);
  ASSERT_GE(redraws.size(), 2u) << run.shown;
  for (const std::string& redraw : redraws) {
    EXPECT_LE(redraw.size(), 49u) << redraw;
    EXPECT_EQ(redraw.rfind("read    ", 0), 0u) << redraw;
    EXPECT_NE(redraw.find(" MiB of 12.0 MiB  "), std::string::npos) << redraw;
  }
  EXPECT_EQ(redraws.front().rfind("read    0.0 MiB of 12.0 MiB    0%", 0), 0u) << redraws.front();
  EXPECT_EQ(redraws.back().rfind("read    12.0 MiB of 12.0 MiB  100%  ", 0), 0u) << redraws.back();
  EXPECT_NE(redraws.back().find(" in all"), std::string::npos) << redraws.back();
}

}  // namespace
