// Ctrl-C at each step of a save read, a save write and a program run: the
// simulator sends SIGINT to wrenlo on a chosen host frame, before it answers
// it. The run must go on to its next safe point (the end of the block in
// hand), say what was done and what the save now holds, keep the previous
// output file and leave no temporary file, and end by SIGINT; its log (a
// file) holds every line up to the end. A save write's backup, run as the
// message says, brings the old save back byte for byte.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cartridge_bench.h"
#include "temp_dir.h"
#include "tool_process.h"

namespace {

constexpr std::uint32_t LC_CART_VARIANT = 0xFFFF0021;
constexpr unsigned BLOCK = 0x1000;  // SRAM256K
const std::string SAVE_LINE = "SRAM256K SIZE=0x8000\n";
const std::string& MID_COMMAND = MID_COMMAND_TEXT;

const ByteVector OLD_SAVE = pattern_of(0x8000, 11);
const ByteVector NEW_DATA = pattern_of(0x2800, 12);  // two blocks and a half
const ByteVector OLD_OUTPUT = pattern_of(0x123, 13);

std::string text_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::uint32_t le32_at(const ByteVector& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::string hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

// A loader command's frame and code.
struct CommandFrame {
  unsigned long frame;
  std::uint32_t code;
};

std::vector<CommandFrame> command_frames(const std::vector<TranscriptFrame>& frames, unsigned connection) {
  std::vector<CommandFrame> out;
  for (const TranscriptFrame& f : frames) {
    if (f.connection == connection && f.from_host && f.type == 'W' && f.pipe == 0 && f.data.size() == 18 &&
        f.data[0] == 0x00 && f.data[1] == 0x04) {
      out.push_back({f.frame, le32_at(f.data, 2)});
    }
  }
  return out;
}

unsigned long last_host_frame(const std::vector<TranscriptFrame>& frames, unsigned connection) {
  unsigned long last = 0;
  for (const TranscriptFrame& f : frames) {
    if (f.connection == connection && f.from_host) last = f.frame;
  }
  return last;
}

// wrenlo run by `sh -c SCRIPT` in the bench's folder, with the bench's
// loader files, simulator and state folder.
ProcessResult run_in_shell(CartridgeBench& bench, const char* script, const std::vector<std::string>& args) {
  std::vector<std::string> shell = {"-c", script, wrenlo_binary()};
  shell.insert(shell.end(), args.begin(), args.end());
  ProcessOptions options;
  options.working_directory = bench.path();
  options.environment = {{"WRENLO_ROOT", bench.file("root")},
                         {"WRENLO_CABLE", bench.sim_socket()},
                         {"XDG_STATE_HOME", bench.file("state")}};
  return run_process("/bin/sh", shell, options);
}

// The run of wrenlo with standard output into log.txt, as `wrenlo ... > log.txt`.
ProcessResult run_logged(CartridgeBench& bench, const std::vector<std::string>& args) {
  return run_in_shell(bench, "exec \"$0\" \"$@\" > log.txt", args);
}

// The faults apply to the first connection only: a later run on the same
// simulator (the backup's command) goes undisturbed.
std::vector<std::string> sim_options(CartridgeBench& bench, const std::vector<std::string>& more) {
  std::vector<std::string> options = {"--rom-size", "64k", "--backup-type", "1", "--save", bench.file("save.bin"),
                                      "--loader-resident", "--fault-connection", "1"};
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

// One command of the matrix: its arguments, and its blocks as units of work
// between two safe points, each unit the number of loader commands it sends.
struct Job {
  const char* name;
  std::vector<std::string> args;
  std::vector<int> unit_commands;
};

// A chosen host frame and the unit it falls in (-1: before the job).
struct Position {
  unsigned long frame;
  int unit;
};

// The job's units from a clean run's transcript: the first frame and the
// last frame of each, and a frame of the identification before it.
std::vector<Position> positions_of(const Job& job, const std::vector<TranscriptFrame>& transcript) {
  const std::vector<CommandFrame> commands = command_frames(transcript, 1);
  std::vector<Position> positions;
  std::size_t at = 0;
  while (at < commands.size() && commands[at].code != LC_CART_VARIANT) ++at;
  if (at == commands.size()) return positions;
  positions.push_back({commands[at].frame, -1});
  std::size_t next = at + 1;
  std::size_t total = 0;
  for (int n : job.unit_commands) total += static_cast<std::size_t>(n);
  if (commands.size() - next != total) return {};  // the job's commands are not as the test expects
  for (std::size_t unit = 0; unit < job.unit_commands.size(); ++unit) {
    const unsigned long first = commands[next].frame;
    next += static_cast<std::size_t>(job.unit_commands[unit]);
    const unsigned long last = next < commands.size() ? commands[next].frame - 1 : last_host_frame(transcript, 1);
    positions.push_back({first, static_cast<int>(unit)});
    positions.push_back({last, static_cast<int>(unit)});
  }
  return positions;
}

class Interruption : public ::testing::Test {
 protected:
  // A fresh cartridge and files for one run.
  void prepare(CartridgeBench& bench) {
    write_file_bytes(bench.file("save.bin"), OLD_SAVE);
    write_file_bytes(bench.file("in.bin"), NEW_DATA);
    write_file_bytes(bench.file("out.bin"), OLD_OUTPUT);
  }
  std::vector<Position> clean_positions(const Job& job) {
    CartridgeBench bench;
    prepare(bench);
    EXPECT_TRUE(bench.start_sim(sim_options(bench, {}))) << bench.sim_errors();
    ProcessResult clean = bench.run(job.args);
    EXPECT_EQ(clean.exit_status, 0) << clean.out;
    EXPECT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    std::vector<Position> positions = positions_of(job, bench.transcript());
    EXPECT_FALSE(positions.empty()) << "the clean run's loader commands are not as expected";
    return positions;
  }
};

// sr: the blocks read so far are dropped, out.bin keeps its old bytes.
TEST_F(Interruption, SaveReadStopsAfterTheBlockInHand) {
  const Job job = {"sr", {"sr", "out.bin", "0", "0x4000"}, {1, 1, 1, 1}};
  for (const Position& p : clean_positions(job)) {
    SCOPED_TRACE("SIGINT on frame " + std::to_string(p.frame) + ", unit " + std::to_string(p.unit));
    CartridgeBench bench;
    prepare(bench);
    ASSERT_TRUE(bench.start_sim(sim_options(bench, {"--interrupt-on-frame", std::to_string(p.frame)})));
    ProcessResult result = run_logged(bench, job.args);
    EXPECT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    EXPECT_EQ(result.signal_number, SIGINT) << result.exit_status;

    std::string expected = BANNER_LINE + rom_line(0x10000) + SAVE_LINE;
    if (p.unit < 0) {
      expected += "Interrupted before the command started; the cartridge was not changed.\n";
    } else if (p.unit < 3) {
      expected += "0x4000 bytes reading.\n" + std::string(static_cast<std::size_t>(p.unit) + 1, 'R') +
                  "\nInterrupted: " + hex((p.unit + 1) * BLOCK) + " of 0x4000 bytes read; out.bin was not changed.\n";
    } else {
      expected += "0x4000 bytes reading.\nRRRR\nInterrupted after the last block was read; out.bin was not changed.\n";
    }
    EXPECT_EQ(text_of(bench.file("log.txt")), expected);
    EXPECT_EQ(read_file_bytes(bench.file("out.bin")), OLD_OUTPUT);
    EXPECT_EQ(list_directory(bench.path()),
              (std::vector<std::string>{"in.bin", "log.txt", "out.bin", "root", "save.bin", "transcript.txt"}));
  }
}

// sv: a comparison stops after the block in hand and says how far it got.
TEST_F(Interruption, ComparisonStopsAfterTheBlockInHand) {
  // Two blocks and a half of the save against its own bytes: three blocks,
  // the last compared in part.
  const Job job = {"sv", {"sv", "save.bin", "0", "0x2800"}, {1, 1, 1}};
  for (const Position& p : clean_positions(job)) {
    SCOPED_TRACE("SIGINT on frame " + std::to_string(p.frame) + ", unit " + std::to_string(p.unit));
    CartridgeBench bench;
    prepare(bench);
    ASSERT_TRUE(bench.start_sim(sim_options(bench, {"--interrupt-on-frame", std::to_string(p.frame)})));
    ProcessResult result = run_logged(bench, job.args);
    EXPECT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    const std::string log = text_of(bench.file("log.txt"));
    EXPECT_EQ(read_file_bytes(bench.file("save.bin")), OLD_SAVE);
    std::string expected = BANNER_LINE + rom_line(0x10000) + SAVE_LINE;
    if (p.unit == 2) {
      // The last block done: nothing is left to stop, the verdict stands.
      EXPECT_EQ(result.exit_status, 0) << log;
      EXPECT_EQ(log.rfind(expected + "0x2800 bytes comparing.\nVVV\n", 0), 0u) << log;
      continue;
    }
    EXPECT_EQ(result.signal_number, SIGINT) << result.exit_status;
    if (p.unit < 0) {
      expected += "Interrupted before the command started; the cartridge was not changed.\n";
    } else {
      expected += "0x2800 bytes comparing.\n" + std::string(static_cast<std::size_t>(p.unit) + 1, 'V') +
                  "\nInterrupted: " + hex((p.unit + 1) * BLOCK) +
                  " of 0x2800 bytes compared from 0x0; the cartridge was not changed.\n";
    }
    EXPECT_EQ(log, expected);
  }
}

// sw: the ROM header that binds the journal's entry to the cartridge, the
// backup, then the blocks written, then the read-back. The save
// holds new blocks exactly as far as the message says; once a block was
// written, the journal's entry waits and `recover --undo`, run on the same
// cable (the loader is idle again), puts the old save back; before that,
// the entry is gone and the backup's copy is a plain file sw writes back.
TEST_F(Interruption, SaveWriteSaysWhatTheSaveHoldsAndTheBackupRestoresIt) {
  // Units: the ROM header; three backup reads; three writes (the last
  // merged with the cartridge's own bytes read before); three read-backs.
  const Job job = {"sw", {"sw", "in.bin"}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}};
  const std::regex kept_line("The save as it is now is kept in ([^\n]*)\\.\n");
  const std::regex entry_line("The journal keeps entry ([0-9a-f-]*):");
  for (const Position& p : clean_positions(job)) {
    SCOPED_TRACE("SIGINT on frame " + std::to_string(p.frame) + ", unit " + std::to_string(p.unit));
    CartridgeBench bench;
    prepare(bench);
    ASSERT_TRUE(bench.start_sim(sim_options(bench, {"--interrupt-on-frame", std::to_string(p.frame)})));
    ProcessResult result = run_logged(bench, job.args);
    const std::string log = text_of(bench.file("log.txt"));
    std::smatch kept;
    const bool backed_up = std::regex_search(log, kept, kept_line);
    const std::string backup = backed_up ? kept[1].str() : "";
    std::smatch entry;
    const std::string id = std::regex_search(log, entry, entry_line) ? entry[1].str() : "";

    std::string expected = BANNER_LINE + rom_line(0x10000) + SAVE_LINE;
    const std::string copying = "Keeping a copy of the 0x3000 bytes of the save this write replaces.\n";
    const std::string writing =
        "RRR\nThe save as it is now is kept in " + backup + ".\nTo put these 0x3000 bytes back at 0x0 of the save: wrenlo sw " +
        backup + "\n" + RECORDED_LINE + "0x2800 bytes writeing.\n";
    auto note = [](unsigned finished) {
      return "The journal keeps entry ID: the sw of 0x3000 bytes at 0x0 of the save, " + std::to_string(finished) +
             " of 3 blocks finished.\nwrenlo recover writes the new save; wrenlo recover --undo ID puts the old one "
             "back.\n";
    };
    unsigned blocks_written = 0;
    bool completes = false;
    if (p.unit < 0) {
      expected += "Interrupted before the command started; the cartridge was not changed.\n";
    } else if (p.unit < 3) {
      expected += copying + std::string(static_cast<std::size_t>(p.unit), 'R') + (p.unit > 0 ? "\n" : "") +
                  "Interrupted while the save was being copied; nothing was written.\n";
    } else if (p.unit < 6) {
      blocks_written = static_cast<unsigned>(p.unit - 3);
      const std::string marks(blocks_written, 'W');
      expected += copying + writing + marks + (marks.empty() ? "" : "\n") + "Interrupted: " +
                  hex(blocks_written * BLOCK) + " of 0x2800 bytes written from 0x0, none of them verified; the save from " +
                  hex(blocks_written * BLOCK) + " on was not changed.\n" + (blocks_written > 0 ? note(blocks_written) : "");
    } else if (p.unit < 9) {
      blocks_written = 3;
      const unsigned verified = static_cast<unsigned>(p.unit - 6);
      expected += copying + writing + "WWW" + std::string(verified, 'V') + "\nInterrupted: all 0x2800 bytes were written from 0x0, " +
                  hex(verified * BLOCK) + " of them verified.\n" + note(3);
    } else {
      blocks_written = 3;
      completes = true;  // the last read-back done: nothing is left to stop
    }
    if (completes) {
      EXPECT_EQ(result.exit_status, 0);
      EXPECT_NE(log.find("WWWVVV\nVerify OK.\n"), std::string::npos) << log;
    } else {
      EXPECT_EQ(result.signal_number, SIGINT) << result.exit_status;
      EXPECT_EQ(with_entry_ids_masked(log), with_entry_ids_masked(expected));
    }

    // The save: the blocks the message counts hold the new data (the last
    // one's tail its own old bytes), the rest is as it was.
    ByteVector expected_save = OLD_SAVE;
    for (std::size_t i = 0; i < std::min<std::size_t>(blocks_written * BLOCK, NEW_DATA.size()); ++i)
      expected_save[i] = NEW_DATA[i];
    EXPECT_EQ(read_file_bytes(bench.file("save.bin")), expected_save);

    const std::vector<std::string> entries = list_directory(bench.state_dir() + "/journal");
    EXPECT_EQ(entries.size(), !completes && blocks_written > 0 ? 1u : 0u);
    if (!id.empty()) {
      ProcessResult undo = bench.run({"recover", "--undo", id});
      EXPECT_EQ(undo.exit_status, 0) << undo.out;
      EXPECT_EQ(read_file_bytes(bench.file("save.bin")), OLD_SAVE);
      EXPECT_EQ(list_directory(bench.state_dir() + "/journal").size(), 0u);
    } else if (backed_up) {
      EXPECT_EQ(read_file_bytes(backup), slice(OLD_SAVE, 0, 0x3000));
      ProcessResult restore = bench.run({"sw", backup});
      EXPECT_EQ(restore.exit_status, 0) << restore.out;
      EXPECT_EQ(read_file_bytes(bench.file("save.bin")), OLD_SAVE);
    }
    EXPECT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  }
}

// A program run: the request in hand is served whole, then the program's
// files are closed and the run ends by the signal.
TEST_F(Interruption, ProgramRunClosesTheProgramsFiles) {
  const std::string script =
      "print \"started\\n\"\n"
      "open \"made.txt\" mode=0x602\n"
      "write fd=@1 \"kept\"\n"
      "wait 1000000\n";
  const std::string stopped = "\nInterrupted: the program is no longer served; the files it opened are closed.\n";
  struct Case {
    unsigned long frame;  // after the boot and the upload, the program's requests start at frame 26
    ByteVector made;      // what made.txt holds afterwards
  };
  const Case cases[] = {
      {39, {}},                    // inside the open: the file is made, nothing written yet
      {74, {'k', 'e', 'p', 't'}},  // a few polls into the wait
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("SIGINT on frame " + std::to_string(c.frame));
    CartridgeBench bench;
    write_file_bytes(bench.file("GAME.GBA"), pattern_of(0x200, 14));
    write_file_bytes(bench.file("script.txt"), ByteVector(script.begin(), script.end()));
    ASSERT_TRUE(bench.start_sim({"--script", bench.file("script.txt"), "--interrupt-on-frame", std::to_string(c.frame)}));
    ProcessResult result = run_logged(bench, {"game.gba"});
    EXPECT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    EXPECT_EQ(result.signal_number, SIGINT) << result.exit_status;
    const std::string log = text_of(bench.file("log.txt"));
    EXPECT_EQ(log.find(BANNER_LINE), 0u) << log;
    EXPECT_NE(log.find("started\n"), std::string::npos) << log;
    EXPECT_TRUE(log.size() >= stopped.size() && log.compare(log.size() - stopped.size(), stopped.size(), stopped) == 0)
        << log;
    EXPECT_EQ(read_file_bytes(bench.file("made.txt")), c.made);
  }
}

// A second Ctrl-C in the middle of a command ends the run at once: the
// pending output file goes, the previous one stays, and the log's last line
// says the loader may be in the middle of a command. Both signals fall in
// one command (its message, then its data), with no safe point between.
TEST_F(Interruption, SecondSignalEndsAtOnceAndTellsToPowerCycle) {
  struct Case {
    Job job;
    std::size_t unit;         // whose first frame gets the first SIGINT
    unsigned long data_from;  // the second SIGINT: this many frames later
    std::string printed;      // after the backup line
    bool loader_left_busy;    // the simulated handheld waits for the rest
  };
  const Case cases[] = {
      // sr's second block: the command, then the read of its data (the
      // loader has sent it: only the tool cannot know).
      {{"sr", {"sr", "out.bin", "0", "0x4000"}, {1, 1, 1, 1}}, 1, 2, "0x4000 bytes reading.\nR\n" + MID_COMMAND, false},
      // sw's first block write (after the ROM header and the three blocks
      // read for the journal): the command, then the block's data; the
      // loader waits for the acknowledgement to be fetched. The journal's
      // entry and what finishes it are the last lines.
      {{"sw", {"sw", "in.bin", "--no-backup"}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
       4,
       2,
       "RRR\n" + RECORDED_LINE + "0x2800 bytes writeing.\n" + MID_COMMAND +
           "The journal keeps entry ID: the sw of 0x3000 bytes at 0x0 of the save, cut short.\n"
           "Power-cycle the handheld, then: wrenlo recover writes the new save; wrenlo recover --undo ID puts the old "
           "one back.\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job.name);
    const std::vector<Position> positions = clean_positions(c.job);
    ASSERT_EQ(positions.size(), 1 + 2 * c.job.unit_commands.size());
    const unsigned long first = positions[1 + 2 * c.unit].frame;
    CartridgeBench bench;
    prepare(bench);
    ASSERT_TRUE(bench.start_sim(sim_options(bench, {"--interrupt-on-frame", std::to_string(first),
                                                    "--interrupt-on-frame", std::to_string(first + c.data_from)})));
    ProcessResult result = run_logged(bench, c.job.args);
    bench.stop_sim();
    EXPECT_EQ(result.signal_number, SIGINT) << result.exit_status;
    EXPECT_EQ(with_entry_ids_masked(text_of(bench.file("log.txt"))),
              BANNER_LINE + rom_line(0x10000) + SAVE_LINE + c.printed);
    EXPECT_EQ(read_file_bytes(bench.file("out.bin")), OLD_OUTPUT);
    std::vector<std::string> files = {"in.bin", "log.txt", "out.bin", "root", "save.bin", "transcript.txt"};
    if (c.job.name == std::string("sw")) files.insert(files.begin() + 5, "state");  // the journal
    EXPECT_EQ(list_directory(bench.path()), files);
    EXPECT_EQ(bench.sim_errors().find("the connection ended with the loader in the middle of a command") !=
                  std::string::npos,
              c.loader_left_busy)
        << bench.sim_errors();
  }
}

// The shell's view of a run: wrenlo as a child of sh (core dumps allowed),
// its log in log.txt and the status the shell saw in status.txt.
ProcessResult run_under_shell(CartridgeBench& bench, const std::vector<std::string>& args) {
  return run_in_shell(bench, "ulimit -c unlimited 2>/dev/null; \"$0\" \"$@\" > log.txt; echo $? > status.txt", args);
}

// Every signal that asks a run to stop is handled as Ctrl-C is: the first
// waits for the safe point, a second (in the same command) ends the run at
// once; the run ends by that signal, SIGQUIT without a core dump. A SIGALRM
// sent from outside is such a request even while --timeout's own alarm is
// armed: the run says it was interrupted, not that time ran out.
TEST_F(Interruption, EveryStopSignalIsHandledAsCtrlCIs) {
  const Job job = {"sr", {"sr", "out.bin", "0", "0x4000"}, {1, 1, 1, 1}};
  const std::vector<Position> positions = clean_positions(job);
  ASSERT_EQ(positions.size(), 9u);
  const unsigned long second_block = positions[3].frame;
  const std::string script = "print \"started\\n\"\nwait 1000000\n";
  const std::string stopped = "\nInterrupted: the program is no longer served; the files it opened are closed.\n";
  for (int signal_number : {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM}) {
    const std::string signal_option = std::to_string(signal_number);
    for (int requests : {1, 2}) {
      SCOPED_TRACE("signal " + signal_option + ", " + std::to_string(requests) + " request(s)");
      CartridgeBench bench;
      prepare(bench);
      std::vector<std::string> faults = {"--interrupt-signal", signal_option, "--interrupt-on-frame",
                                         std::to_string(second_block)};
      if (requests == 2) faults.insert(faults.end(), {"--interrupt-on-frame", std::to_string(second_block + 2)});
      ASSERT_TRUE(bench.start_sim(sim_options(bench, faults)));
      ProcessResult result = run_under_shell(bench, job.args);
      bench.stop_sim();
      EXPECT_EQ(result.exit_status, 0) << result.err;
      EXPECT_EQ(text_of(bench.file("status.txt")), std::to_string(128 + signal_number) + "\n");
      const std::string ending = requests == 1
                                     ? "RR\nInterrupted: 0x2000 of 0x4000 bytes read; out.bin was not changed.\n"
                                     : "R\n" + MID_COMMAND;
      EXPECT_EQ(text_of(bench.file("log.txt")),
                BANNER_LINE + rom_line(0x10000) + SAVE_LINE + "0x4000 bytes reading.\n" + ending);
      EXPECT_EQ(read_file_bytes(bench.file("out.bin")), OLD_OUTPUT);
      EXPECT_EQ(list_directory(bench.path()), (std::vector<std::string>{"in.bin", "log.txt", "out.bin", "root",
                                                                         "save.bin", "status.txt", "transcript.txt"}))
          << "a temporary file or a core dump was left behind";
    }
  }
  SCOPED_TRACE("SIGALRM from outside during a program run with --timeout");
  CartridgeBench bench;
  write_file_bytes(bench.file("GAME.GBA"), pattern_of(0x200, 14));
  write_file_bytes(bench.file("script.txt"), ByteVector(script.begin(), script.end()));
  // After the boot and the upload, a few polls into the wait.
  ASSERT_TRUE(bench.start_sim({"--script", bench.file("script.txt"), "--interrupt-signal", std::to_string(SIGALRM),
                               "--interrupt-on-frame", "74"}));
  ProcessResult result = run_under_shell(bench, {"--timeout", "600", "game.gba"});
  EXPECT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  EXPECT_EQ(text_of(bench.file("status.txt")), std::to_string(128 + SIGALRM) + "\n");
  const std::string log = text_of(bench.file("log.txt"));
  EXPECT_NE(log.find("started\n"), std::string::npos) << log;
  EXPECT_TRUE(log.size() >= stopped.size() && log.compare(log.size() - stopped.size(), stopped.size(), stopped) == 0)
      << log;
}

// --json: the report comes first, with the error word and 128 + SIGINT.
TEST_F(Interruption, JsonReportSaysInterrupted) {
  const Job job = {"sr", {"sr", "out.bin", "0", "0x4000"}, {1, 1, 1, 1}};
  const std::vector<Position> positions = clean_positions(job);
  ASSERT_FALSE(positions.empty());
  CartridgeBench bench;
  prepare(bench);
  ASSERT_TRUE(bench.start_sim(sim_options(bench, {"--interrupt-on-frame", std::to_string(positions[1].frame)})));
  ProcessResult result = run_logged(bench, {"sr", "out.bin", "0", "0x4000", "--json"});
  bench.stop_sim();
  EXPECT_EQ(result.signal_number, SIGINT);
  const std::string report = text_of(bench.file("log.txt"));
  EXPECT_NE(report.find("\"status\":130,\"ok\":false,\"error\":\"interrupted\"}"), std::string::npos) << report;
  EXPECT_NE(result.err.find("Interrupted: 0x1000 of 0x4000 bytes read; out.bin was not changed.\n"),
            std::string::npos)
      << result.err;
}

// An unplug in the middle of a block write: the failure names the journal's
// entry and wrenlo recover, whose --undo puts the old save back once the
// handheld is power-cycled (the simulator restarted on the same save).
TEST_F(Interruption, UnplugDuringSaveWriteNamesAWorkingBackup) {
  const Job job = {"sw", {"sw", "in.bin"}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}};
  const std::vector<Position> positions = clean_positions(job);
  ASSERT_EQ(positions.size(), 21u);
  const Position in_second_write = positions[1 + 2 * 5 + 1];  // the last frame of unit 5, the second write
  CartridgeBench bench;
  prepare(bench);
  ASSERT_TRUE(
      bench.start_sim(sim_options(bench, {"--close-after-frame", std::to_string(in_second_write.frame)})));
  ProcessResult result = bench.run(job.args);
  bench.stop_sim();
  EXPECT_EQ(result.exit_status, 255);
  std::smatch note;
  const std::regex note_line(
      "\nError the link to the cable failed; the operation did not complete.\n"
      "The journal keeps entry ([0-9a-f-]*): the sw of 0x3000 bytes at 0x0 of the save, 1 of 3 blocks finished.\n"
      "Power-cycle the handheld, then: wrenlo recover writes the new save; wrenlo recover --undo ([0-9a-f-]*) puts the "
      "old one back.\n$");
  ASSERT_TRUE(std::regex_search(result.out, note, note_line)) << result.out;
  const std::string id = note[2].str();
  EXPECT_EQ(note[1].str(), id);

  // The power cycle: a new simulator on the same save, which boots and loads
  // the loader again.
  ASSERT_TRUE(bench.start_sim({"--rom-size", "64k", "--backup-type", "1", "--save", bench.file("save.bin")}));
  ProcessResult restore = bench.run({"recover", "--undo", id});
  EXPECT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  EXPECT_EQ(restore.exit_status, 0) << restore.out;
  EXPECT_EQ(read_file_bytes(bench.file("save.bin")), OLD_SAVE);
  EXPECT_EQ(list_directory(bench.state_dir() + "/journal"), std::vector<std::string>{});
}

// SIGPIPE: standard output's reader is gone before the first message. The
// run stops at its first safe point and ends by SIGPIPE; the previous file
// stays and no temporary file is left.
TEST_F(Interruption, VanishedReaderOfStandardOutputIsAnInterruption) {
  CartridgeBench bench;
  prepare(bench);
  ASSERT_TRUE(bench.start_sim(sim_options(bench, {})));
  const int status = run_with_reader_gone(bench, {"sr", "out.bin"});
  ASSERT_NE(status, -1);
  EXPECT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGPIPE);
  EXPECT_EQ(read_file_bytes(bench.file("out.bin")), OLD_OUTPUT);
  EXPECT_EQ(list_directory(bench.path()),
            (std::vector<std::string>{"in.bin", "out.bin", "root", "save.bin", "transcript.txt"}));
  // No block was read: the run stopped before the job.
  for (const CommandFrame& c : command_frames(bench.transcript(), 1)) EXPECT_EQ(c.code, LC_CART_VARIANT);
}

}  // namespace
