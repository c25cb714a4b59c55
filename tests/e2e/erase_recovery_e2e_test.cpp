// fw --erase never loses a byte it keeps: before the first block is
// erased, the blocks as they must look afterwards are recorded in a journal
// entry in the state directory. Whatever cuts the run short after that
// (an unplug, a Ctrl-C, two), `wrenlo recover` brings the ROM to the
// intended content; once the write is complete the entry is gone; while one
// waits, every cartridge command says so first and no write goes over its
// range. The real binary against the simulator, which is restarted on the
// same ROM file before the recovery run, as the handheld is power-cycled.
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

std::vector<std::string> journal_entries(const std::string& state_dir) {
  std::vector<std::string> names = list_directory(state_dir + "/journal");
  std::erase_if(names, [](const std::string& name) { return name.rfind("entry-", 0) != 0; });
  return names;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A cut at each host frame of the write (every other frame from a little
// before its first erase to its last), for each kind of cut. Where an entry
// was left, the run names it and wrenlo recover; the next cartridge command
// says it waits; the same write again is refused with nothing changed;
// wrenlo recover brings the ROM to the intended content byte for byte and
// removes the entry. Where none was left, nothing was erased.
TEST(EraseRecovery, ACutAnywhereLeavesWhatRecoverFinishes) {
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
    EXPECT_TRUE(contains(result.out, "The change is recorded in the journal as entry ")) << result.out;
    EXPECT_EQ(journal_entries(clean.state_dir()), std::vector<std::string>{});
    struct stat info {};
    ASSERT_EQ(stat(clean.state_dir().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    first_erase = nth_command_frame(clean.transcript(), 1, ERASE_COMMAND, 1);
    for (const TranscriptFrame& f : clean.transcript()) last_frame = std::max(last_frame, f.frame);
    ASSERT_GT(first_erase, 3u);
  }

  for (const CutKind& kind : CUT_KINDS) {
    int recovered = 0;
    for (unsigned long frame = first_erase - 3; frame <= last_frame; frame += 2) {
      SCOPED_TRACE(std::string(kind.what) + " on frame " + std::to_string(frame) + " (first erase: " +
                   std::to_string(first_erase) + ")");
      CartridgeBench bench;
      write_file_bytes(bench.file("rom.bin"), OLD_ROM);
      write_file_bytes(bench.file("data.bin"), DATA);
      ASSERT_TRUE(bench.start_sim(sim_options(bench, kind.options(frame)))) << bench.sim_errors();
      const ProcessResult cut = bench.run(WRITE);
      bench.stop_sim();

      const std::vector<std::string> left = journal_entries(bench.state_dir());
      if (left.empty()) {
        // Cut before the first erase, or a Ctrl-C the write outran.
        const bool done = cut.exit_status == 0;
        EXPECT_EQ(read_file_bytes(bench.file("rom.bin")), done ? intended_rom() : OLD_ROM)
            << "bytes were lost with no entry\n" << cut.out;
        EXPECT_FALSE(contains(cut.out, "wrenlo recover\n")) << cut.out;
        continue;
      }
      ASSERT_EQ(left.size(), 1u);
      EXPECT_NE(cut.exit_status, 0) << cut.out;  // 255, or the signal's own end
      ++recovered;
      EXPECT_TRUE(contains(cut.out, "The journal keeps entry " + left[0].substr(6, 24) + ": the fw --erase of 0x6000 "
                                    "bytes at 0x0 of the ROM, "))
          << cut.out;
      EXPECT_TRUE(contains(cut.out, "run: wrenlo recover\n")) << cut.out;

      // Power-cycled: the same ROM file, a fresh simulator.
      ASSERT_TRUE(bench.start_sim(sim_options(bench))) << bench.sim_errors();
      const ProcessResult look = bench.run({"fr", "dump.bin", "0", "16"});
      EXPECT_TRUE(contains(look.out, BANNER_LINE + "An entry of a change that did not finish waits in the journal: "
                                                   "wrenlo recover finishes it.\n"))
          << look.out;
      const ProcessResult retry = bench.run(WRITE);
      EXPECT_EQ(retry.exit_status, 255) << retry.out;
      // Refused before anything changed: recover below still finds every block where the cut left it.
      EXPECT_TRUE(contains(retry.out, "run wrenlo recover first")) << retry.out;
      const ProcessResult finish = bench.run({"recover"});
      EXPECT_EQ(finish.exit_status, 0) << finish.out;
      EXPECT_TRUE(contains(finish.out, "\nVerify OK.\n")) << finish.out;
      EXPECT_TRUE(contains(finish.out, " is done and removed from the journal.\n")) << finish.out;
      const ProcessResult after = bench.run({"fr", "dump.bin", "0", "16"});
      EXPECT_FALSE(contains(after.out, "journal")) << after.out;
      ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
      EXPECT_EQ(read_file_bytes(bench.file("rom.bin")), intended_rom());
      EXPECT_EQ(journal_entries(bench.state_dir()), std::vector<std::string>{});
    }
    EXPECT_GT(recovered, 0) << kind.what;
  }
}

// An entry that cannot be made is refused before any block is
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
    EXPECT_TRUE(contains(result.out, "Error: the change cannot be recorded in the journal (")) << result.out;
    EXPECT_TRUE(contains(result.out, "; nothing was changed.\n")) << result.out;
    EXPECT_EQ(read_file_bytes(work.dir.file("rom.bin")), OLD_ROM);
    const std::vector<TranscriptFrame> frames = parse_transcript(work.dir.file("transcript.txt"));
    EXPECT_EQ(nth_command_frame(frames, 1, ERASE_COMMAND, 1), 0u) << "a block was erased";
    EXPECT_EQ(nth_command_frame(frames, 1, {0x00, 0x04, 0x05, 0x00, 0xFF, 0xFF}, 1), 0u) << "flash was written";
  }
}

}  // namespace
