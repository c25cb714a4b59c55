// Every command the tool prints for the user to run survives a paste into
// the shell: with HOME holding a space, a " and $(touch x), the state
// directory's names are quoted so that `sh -c` gets the very path back and
// runs nothing else. The real binary against the simulator, restarted on
// the same cartridge files for the pasted run, as after a power cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cartridge_bench.h"

namespace {

const std::string ODD_HOME = "my \"home\" $(touch x) it's";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The text between `before` and `after` on the last line holding both.
std::string between(const std::string& out, const std::string& before, const std::string& after) {
  const std::size_t from = out.rfind(before);
  if (from == std::string::npos) return "";
  const std::size_t start = from + before.size();
  const std::size_t end = out.find(after, start);
  return end == std::string::npos ? "" : out.substr(start, end - start);
}

ProcessOptions odd_home_options(const CartridgeBench& bench) {
  ProcessOptions options;
  options.working_directory = bench.path();
  std::string tools = wrenlo_binary();
  tools.resize(tools.rfind('/'));
  options.environment = {{"HOME", bench.file(ODD_HOME)},
                         {"WRENLO_ROOT", bench.file("root")},
                         {"WRENLO_CABLE", bench.sim_socket()},
                         {"PATH", tools + ":/usr/bin:/bin"}};
  options.unset_environment = {"XDG_STATE_HOME"};
  return options;
}

ProcessResult run_in_odd_home(const CartridgeBench& bench, const std::vector<std::string>& args) {
  return run_process(wrenlo_binary(), args, odd_home_options(bench));
}

ProcessResult paste(const CartridgeBench& bench, const std::string& command) {
  return run_process("/bin/sh", {"-c", command}, odd_home_options(bench));
}

// Nothing but the bench's own files: the $(touch x) never ran.
void expect_nothing_else_ran(const CartridgeBench& bench) {
  const std::vector<std::string> names = list_directory(bench.path());
  EXPECT_EQ(std::count(names.begin(), names.end(), "x"), 0) << "a pasted command ran a command substitution";
}

// fw --erase cut by an unplug once its journal entry is kept: the failure's
// command and the next run's notice, pasted, finish the write.
TEST(PastedCommands, EraseRecoveryCommandsFinishTheWrite) {
  const ByteVector old_rom = pattern_of(0x10000, 51);
  const ByteVector data = pattern_of(0x3000, 52);
  ByteVector intended = old_rom;
  std::copy(data.begin(), data.end(), intended.begin() + 0x1100);
  const std::vector<std::string> write = {"fw", "data.bin", "0x1100", "0x3000", "--erase"};
  const ByteVector erase_command = {0x00, 0x04, 0x03, 0x00, 0xFF, 0xFF};

  unsigned long first_erase = 0;
  {
    CartridgeBench clean;
    write_file_bytes(clean.file("rom.bin"), old_rom);
    write_file_bytes(clean.file("data.bin"), data);
    ASSERT_TRUE(clean.start_sim({"--rom", clean.file("rom.bin"), "--erase-block", "0x2000", "--loader-resident"}));
    ASSERT_EQ(run_in_odd_home(clean, write).exit_status, 0);
    ASSERT_EQ(clean.stop_sim(), 0) << clean.sim_errors();
    first_erase = nth_command_frame(clean.transcript(), 1, erase_command, 1);
    ASSERT_GT(first_erase, 0u);
  }
  CartridgeBench bench;
  write_file_bytes(bench.file("rom.bin"), old_rom);
  write_file_bytes(bench.file("data.bin"), data);
  ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--erase-block", "0x2000", "--loader-resident",
                               "--close-after-frame", std::to_string(first_erase + 1)}));
  const ProcessResult cut = run_in_odd_home(bench, write);
  bench.stop_sim();
  ASSERT_EQ(cut.exit_status, 255) << cut.out;
  // The command names no path: the journal is found in the state directory.
  const std::string command = between(cut.out, "To finish the write, power-cycle the handheld, then run: ", "\n");
  ASSERT_EQ(command, "wrenlo recover") << cut.out;

  ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--erase-block", "0x2000", "--loader-resident"}));
  const ProcessResult look = run_in_odd_home(bench, {"fr", "dump.bin", "0", "16"});
  EXPECT_EQ(between(look.out, "waits in the journal: ", " finishes it.\n"), command) << look.out;
  const ProcessResult finish = paste(bench, command);
  EXPECT_EQ(finish.exit_status, 0) << finish.out << finish.err;
  EXPECT_TRUE(contains(finish.out, "\nVerify OK.\n")) << finish.out;
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  EXPECT_EQ(read_file_bytes(bench.file("rom.bin")), intended);
  expect_nothing_else_ran(bench);
}

// sw cut by an unplug in its last frame: the undo line, pasted, puts the
// old save back where it was, also for a write that does not start at 0.
TEST(PastedCommands, SaveRestoreLinePutsTheSaveBack) {
  const ByteVector old_save = pattern_of(0x8000, 61);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"sw", "in.bin"},
                                               std::vector<std::string>{"sw", "in.bin", "0x2000", "0x1000"}}) {
    SCOPED_TRACE(args.size() == 2 ? "from 0" : "from 0x2000");
    unsigned long last_frame = 0;
    {
      CartridgeBench clean;
      write_file_bytes(clean.file("save.bin"), old_save);
      write_file_bytes(clean.file("in.bin"), pattern_of(0x1800, 62));
      ASSERT_TRUE(clean.start_sim({"--backup-type", "1", "--save", clean.file("save.bin"), "--loader-resident"}));
      ASSERT_EQ(run_in_odd_home(clean, args).exit_status, 0);
      ASSERT_EQ(clean.stop_sim(), 0) << clean.sim_errors();
      for (const TranscriptFrame& f : clean.transcript()) last_frame = std::max(last_frame, f.frame);
    }
    CartridgeBench bench;
    write_file_bytes(bench.file("save.bin"), old_save);
    write_file_bytes(bench.file("in.bin"), pattern_of(0x1800, 62));
    ASSERT_TRUE(bench.start_sim({"--backup-type", "1", "--save", bench.file("save.bin"), "--loader-resident",
                                 "--close-after-frame", std::to_string(last_frame)}));
    const ProcessResult cut = run_in_odd_home(bench, args);
    bench.stop_sim();
    ASSERT_EQ(cut.exit_status, 255) << cut.out;
    ASSERT_NE(read_file_bytes(bench.file("save.bin")), old_save);
    const std::string command = between(cut.out, "; ", " puts the old one back.\n");
    ASSERT_EQ(command.rfind("wrenlo recover --undo ", 0), 0u) << cut.out;

    ASSERT_TRUE(bench.start_sim({"--backup-type", "1", "--save", bench.file("save.bin"), "--loader-resident"}));
    const ProcessResult restore = paste(bench, command);
    EXPECT_EQ(restore.exit_status, 0) << restore.out << restore.err;
    ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    EXPECT_EQ(read_file_bytes(bench.file("save.bin")), old_save);
    expect_nothing_else_ran(bench);
  }
}

// A completed sw at 0x2000: the line that names its save copy gives the
// command that puts it back; pasted, it writes the copy where it came from.
TEST(PastedCommands, SaveCopyLinePutsItBackWhereItCameFrom) {
  const ByteVector old_save = pattern_of(0x8000, 63);
  CartridgeBench bench;
  write_file_bytes(bench.file("save.bin"), old_save);
  write_file_bytes(bench.file("in.bin"), pattern_of(0x1000, 64));
  const std::vector<std::string> sim = {"--backup-type", "1", "--save", bench.file("save.bin"), "--loader-resident"};
  ASSERT_TRUE(bench.start_sim(sim));
  const ProcessResult written = run_in_odd_home(bench, {"sw", "in.bin", "0x2000", "0x1000"});
  ASSERT_EQ(written.exit_status, 0) << written.out;
  ASSERT_NE(read_file_bytes(bench.file("save.bin")), old_save);
  const std::string command = between(written.out, "To put these 0x1000 bytes back at 0x2000 of the save: ", "\n");
  ASSERT_EQ(command.rfind("wrenlo sw '", 0), 0u) << written.out;
  const ProcessResult restore = paste(bench, command);
  EXPECT_EQ(restore.exit_status, 0) << restore.out << restore.err;
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  EXPECT_EQ(read_file_bytes(bench.file("save.bin")), old_save);
  expect_nothing_else_ran(bench);
}

}  // namespace
