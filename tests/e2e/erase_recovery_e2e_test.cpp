// fw --erase never loses a byte it keeps: before the first block is
// erased, the blocks as they must look afterwards are kept in a recovery
// file in the state directory. Whatever cuts the run short after that, the
// file and the command the run prints bring the ROM to the intended
// content; once the write is complete the file is gone; while one is kept,
// every cartridge command says so first. The real binary against the
// simulator, which is restarted on the same ROM file before the recovery
// run, as the handheld is power-cycled.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "cartridge_bench.h"
#include "ordinary_user.h"
#include "workspace.h"

namespace {

// A ROM of 64 KiB in erase blocks of 8 KiB; the write of 0x3000 bytes at
// 0x1100 covers the blocks from 0x0 to 0x6000, keeping 0x1100 bytes before
// it and 0x1F00 after it.
const ByteVector OLD_ROM = pattern_of(0x10000, 41);
const ByteVector DATA = pattern_of(0x3000, 42);
constexpr std::size_t START = 0x1100;
constexpr std::size_t SPAN = 0x6000;
const std::vector<std::string> WRITE = {"fw", "data.bin", "0x1100", "0x3000", "--erase"};
const ByteVector ERASE_COMMAND = {0x00, 0x04, 0x03, 0x00, 0xFF, 0xFF};

ByteVector intended_rom() {
  ByteVector rom = OLD_ROM;
  std::copy(DATA.begin(), DATA.end(), rom.begin() + START);
  return rom;
}

std::vector<std::string> sim_options(const CartridgeBench& bench, const std::vector<std::string>& more = {}) {
  std::vector<std::string> options = {"--rom", bench.file("rom.bin"), "--erase-block", "0x2000", "--loader-resident"};
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

std::vector<std::string> recovery_files(const std::string& state_dir) {
  std::vector<std::string> names = list_directory(state_dir);
  std::erase_if(names, [](const std::string& name) { return name.rfind("fw-erase-", 0) != 0; });
  return names;
}

// The words of the last "wrenlo fw --erase ..." line a run printed, after
// "wrenlo".
std::vector<std::string> printed_command(const std::string& out) {
  const std::size_t at = out.rfind("wrenlo fw --erase ");
  if (at == std::string::npos) return {};
  std::istringstream line(out.substr(at, out.find('\n', at) - at));
  std::vector<std::string> words;
  for (std::string word; line >> word;) words.push_back(word);
  words.erase(words.begin());
  return words;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// An unplug at each host frame of the write from a little before its first
// erase to its last frame. Where a recovery file was left, the run names it
// and the command; the next cartridge command says it is there; the command
// brings the ROM to the intended content byte for byte and removes the file.
// Where none was left, nothing was erased.
TEST(EraseRecovery, AnUnplugAnywhereLeavesWhatBringsTheRomBack) {
  unsigned long first_erase = 0;
  unsigned long last_frame = 0;
  {
    CartridgeBench clean;
    write_file_bytes(clean.file("rom.bin"), OLD_ROM);
    write_file_bytes(clean.file("data.bin"), DATA);
    ASSERT_TRUE(clean.start_sim(sim_options(clean))) << clean.sim_errors();
    const ProcessResult result = clean.run(WRITE);
    ASSERT_EQ(clean.stop_sim(), 0) << clean.sim_errors();
    ASSERT_EQ(result.exit_status, 0) << result.out;
    EXPECT_TRUE(contains(result.out, "\nVerify OK.\n")) << result.out;
    EXPECT_EQ(read_file_bytes(clean.file("rom.bin")), intended_rom());
    // Kept until the write was complete, then removed.
    EXPECT_TRUE(contains(result.out, "The erase blocks as they will be are kept in " + clean.state_dir() + "/fw-erase-"))
        << result.out;
    EXPECT_EQ(recovery_files(clean.state_dir()), std::vector<std::string>{});
    struct stat info {};
    ASSERT_EQ(stat(clean.state_dir().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    first_erase = nth_command_frame(clean.transcript(), 1, ERASE_COMMAND, 1);
    for (const TranscriptFrame& f : clean.transcript()) last_frame = std::max(last_frame, f.frame);
    ASSERT_GT(first_erase, 3u);
  }

  int recovered = 0;
  for (unsigned long frame = first_erase - 3; frame <= last_frame; ++frame) {
    SCOPED_TRACE("unplugged on frame " + std::to_string(frame) + " (first erase: " + std::to_string(first_erase) + ")");
    CartridgeBench bench;
    write_file_bytes(bench.file("rom.bin"), OLD_ROM);
    write_file_bytes(bench.file("data.bin"), DATA);
    ASSERT_TRUE(bench.start_sim(sim_options(bench, {"--close-after-frame", std::to_string(frame)})))
        << bench.sim_errors();
    const ProcessResult cut = bench.run(WRITE);
    bench.stop_sim();
    EXPECT_EQ(cut.exit_status, 255) << cut.out;
    EXPECT_TRUE(contains(cut.out, LINK_FAILED_TEXT)) << cut.out;

    const std::vector<std::string> left = recovery_files(bench.state_dir());
    if (left.empty()) {
      EXPECT_LT(frame, first_erase);
      EXPECT_EQ(read_file_bytes(bench.file("rom.bin")), OLD_ROM) << "bytes were lost with no recovery file";
      EXPECT_FALSE(contains(cut.out, "fw --erase")) << cut.out;
      continue;
    }
    ASSERT_EQ(left.size(), 1u);
    ++recovered;
    const std::string file = bench.state_dir() + "/" + left[0];
    EXPECT_EQ(read_file_bytes(file), slice(intended_rom(), 0, SPAN));
    EXPECT_TRUE(contains(cut.out, "To finish the write, power-cycle the handheld, then run: wrenlo fw --erase " + file +
                                      " 0x0 0x6000\n"))
        << cut.out;

    // Power-cycled: the same ROM file, a fresh simulator.
    ASSERT_TRUE(bench.start_sim(sim_options(bench))) << bench.sim_errors();
    const ProcessResult look = bench.run({"fr", "dump.bin", "0", "16"});
    EXPECT_EQ(look.out.substr(0, BANNER_LINE.size()), BANNER_LINE);
    EXPECT_TRUE(contains(look.out, BANNER_LINE + "A recovery file of an fw --erase that did not finish is kept: "
                                                 "wrenlo fw --erase " + file + " 0x0 0x6000 writes its blocks.\n"))
        << look.out;
    const ProcessResult finish = bench.run(printed_command(cut.out));
    EXPECT_EQ(finish.exit_status, 0) << finish.out;
    EXPECT_TRUE(contains(finish.out, "\nVerify OK.\n")) << finish.out;
    const ProcessResult after = bench.run({"fr", "dump.bin", "0", "16"});
    EXPECT_FALSE(contains(after.out, "recovery file")) << after.out;
    ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    EXPECT_EQ(read_file_bytes(bench.file("rom.bin")), intended_rom());
    EXPECT_EQ(recovery_files(bench.state_dir()), std::vector<std::string>{});
  }
  EXPECT_GT(recovered, 0);
}

// A recovery file that cannot be made is refused before any block is
// erased: the ROM stays as it was and no erase command is sent. As root the
// tool runs as nobody for the directory it may not write.
TEST(EraseRecovery, NoRecoveryFileNoErase) {
  struct Case {
    const char* what;
    bool ordinary;
    void (*prepare)(const std::string& state_home);
  };
  const Case cases[] = {
      {"the state directory is a file", false,
       [](const std::string& state_home) {
         make_dirs(state_home);
         write_file_bytes(state_home + "/wrenlo", {1});
       }},
      {"the state directory may not be written", true,
       [](const std::string& state_home) {
         make_dirs(state_home + "/wrenlo");
         chmod((state_home + "/wrenlo").c_str(), 0500);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.ordinary) {
      if (const std::string why = ordinary_user_unavailable(); !why.empty()) {
        std::printf("[ skipped  ] %s: %s\n", c.what, why.c_str());
        continue;
      }
    }
    Workspace work;
    work.make_loader_files();
    write_file_bytes(work.dir.file("rom.bin"), OLD_ROM);
    write_file_bytes(work.dir.file("data.bin"), DATA);
    c.prepare(work.dir.file("state"));
    if (c.ordinary) {
      ASSERT_TRUE(hand_over(work.dir.path()));
    }
    SimProcess sim({"--rom", work.dir.file("rom.bin"), "--erase-block", "0x2000", "--loader-resident", "--once",
                    "--transcript", work.dir.file("transcript.txt")},
                   "", 30, c.ordinary ? SimUser::ordinary : SimUser::caller);
    ASSERT_TRUE(sim.started()) << sim.error_output();
    const ProcessResult result = c.ordinary
                                     ? run_as_ordinary_user(wrenlo_binary(), WRITE, work.options(sim.socket_path()))
                                     : run_wrenlo(WRITE, work.options(sim.socket_path()));
    EXPECT_EQ(sim.wait_exit(), 0) << sim.error_output();
    EXPECT_EQ(result.exit_status, 255) << result.out;
    EXPECT_TRUE(contains(result.out, "Error: the recovery file " + work.dir.file("state/wrenlo/fw-erase-")))
        << result.out;
    EXPECT_TRUE(contains(result.out, "; nothing was erased.\n")) << result.out;
    EXPECT_EQ(read_file_bytes(work.dir.file("rom.bin")), OLD_ROM);
    const std::vector<TranscriptFrame> frames = parse_transcript(work.dir.file("transcript.txt"));
    EXPECT_EQ(nth_command_frame(frames, 1, ERASE_COMMAND, 1), 0u) << "a block was erased";
    EXPECT_EQ(nth_command_frame(frames, 1, {0x00, 0x04, 0x05, 0x00, 0xFF, 0xFF}, 1), 0u) << "flash was written";
  }
}

}  // namespace
