// The unplugged cable, at every step of a run: for a small run of each
// command, the simulator closes the connection on each host frame in turn,
// and separately answers each pipe write and each pipe read short. Before
// the run's last answer every such fault must end the tool promptly with the
// link-failure message and a non-zero status, leaving the output file of a
// read command as it was (or absent) and no temporary file behind; a
// disconnect after the last answer must change nothing. After each cut of a
// command the journal keeps (fw --erase, sw), the handheld is power-cycled
// (a fresh simulator on the same cartridge files) and wrenlo recover run:
// the ROM or save is then the intended one byte for byte, or, where the cut
// came before the first change, as it was; no entry is left.
//
// Each position is one fresh simulator (--once) and one tool run; the
// positions of a command run in parallel threads, as most of their time is
// the tool's fixed pauses around the boot and the upload.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cartridge_bench.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "tool_process.h"

namespace {

using Bytes = std::vector<unsigned char>;

const std::string LINK_FAILED = "\nError the link to the cable failed; the operation did not complete.\n";
const std::string& MID_COMMAND = MID_COMMAND_TEXT;

Bytes pattern(std::size_t size, unsigned seed) {
  Bytes bytes(size);
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<unsigned char>(state >> 16);
  }
  return bytes;
}

// The name of a save's backup holds its run's folder and time.
std::string without_backup_names(const std::string& text) {
  static const std::regex backup_name("[^ \n\"]*save-[0-9]{8}-[0-9]{6}-[0-9A-F]{8}\\.sav");
  return std::regex_replace(text, backup_name, "BACKUP");
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}


// What the transcript of one clean run holds: its host frames, and the
// lengths of its pipe writes and reads in order (the simulator counts the
// short-answer positions the same way, from 1).
struct RunShape {
  unsigned frames = 0;
  std::vector<unsigned> write_lengths;
  std::vector<unsigned> read_lengths;
};

RunShape shape_of_transcript(const std::string& path) {
  RunShape shape;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string connection, frame, direction, type;
    unsigned pipe = 0, length = 0;
    fields >> connection >> frame >> direction >> type;
    if (direction != ">") continue;  // answers and notes
    ++shape.frames;
    if (type == "W" || type == "R") {
      fields >> pipe >> length;
      (type == "W" ? shape.write_lengths : shape.read_lengths).push_back(length);
    }
  }
  return shape;
}

enum OutputKind { NO_OUTPUT, READ_OUTPUT };

// A command the journal keeps: the cartridge file it changes, as it was and
// as the command must leave it.
struct Recovery {
  const char* device_file;  // under sim/
  const Bytes* before;
  const Bytes* intended;
};

struct Command {
  const char* name;
  std::vector<std::string> args;
  bool loader_resident;  // false: a first run, with the boot handshake and the upload (slow: its pauses)
  OutputKind output;
  int clean_status;  // 0; 255 for a program run (it plays the script), which only the cable's end stops
  const Recovery* recovery = nullptr;  // followed by a power cycle and wrenlo recover
};

void PrintTo(const Command& command, std::ostream* out) { *out << command.name; }

// A ROM of 64 KiB holding data in its first 0x100 bytes, so an append has
// room past it; an erase block of 8 KiB; a FLASH512K save (4 KiB blocks).
const Bytes ROM = [] {
  Bytes rom(0x10000, 0xFF);
  Bytes head = pattern(0x100, 1);
  std::copy(head.begin(), head.end(), rom.begin());
  return rom;
}();
const Bytes SAVE = pattern(0x10000, 2);
const Bytes WRITE_DATA = pattern(0x4010, 3);  // two flash write chunks
const Bytes SAVE_DATA = pattern(0x2000, 4);   // two save blocks
const Bytes OLD_OUTPUT = pattern(0x321, 5);   // a previous dump the user keeps
const Bytes PROGRAM = pattern(0x180, 6);

// What fw in.bin 0x80 0x4010 --erase and sw in.bin must leave.
const Bytes INTENDED_ROM = [] {
  Bytes rom = ROM;
  std::copy(WRITE_DATA.begin(), WRITE_DATA.end(), rom.begin() + 0x80);
  return rom;
}();
const Bytes INTENDED_SAVE = [] {
  Bytes save = SAVE;
  std::copy(SAVE_DATA.begin(), SAVE_DATA.end(), save.begin());
  return save;
}();
const Recovery ROM_RECOVERY = {"rom.bin", &ROM, &INTENDED_ROM};
const Recovery SAVE_RECOVERY = {"save.bin", &SAVE, &INTENDED_SAVE};

// A program asks for each kind of service once, then the cable goes away.
const char* const SCRIPT =
    "print \"hi\\n\"\n"
    "open \"f.txt\" mode=0x600\n"
    "write fd=@1 \"hello\"\n"
    "seek fd=@1 offset=1 origin=0\n"
    "read fd=@1 count=4\n"
    "close fd=@1\n"
    "end close\n";

enum FaultKind { CLOSE, SHORT_WRITE, SHORT_READ };
const char* const FAULT_NAMES[] = {"disconnect on frame", "short write", "short read"};
const char* const FAULT_OPTIONS[] = {"--close-after-frame", "--short-write", "--short-read"};

struct Position {
  FaultKind kind;
  unsigned index;       // frame, write or read number, from 1
  bool output_existed;  // read commands: a previous output file was there
};

struct Outcome {
  ProcessResult tool;
  int sim_status = -1;
  std::string sim_errors;
  Bytes output;  // the read command's output file after the run
  bool output_present = false;
  std::vector<std::string> host_files_before;
  std::vector<std::string> host_files_after;
  // Commands the journal keeps: what the cut left, then wrenlo recover.
  bool entry_left = false;
  ProcessResult recover;
  int recover_sim_status = -1;
  std::string recover_sim_errors;
  Bytes device_after;  // the cartridge file after recover
  std::vector<std::string> entries_after;
};

std::vector<std::string> journal_entries(const std::string& folder) {
  std::vector<std::string> names = list_directory(folder);
  std::erase_if(names, [](const std::string& name) { return name.rfind("entry-", 0) != 0; });
  return names;
}

// One run in a fresh directory: the cartridge and the script under sim/,
// the tool's working directory under host/.
Outcome run_once(const Command& command, const std::vector<std::string>& fault_options, bool output_existed,
                 const std::string& transcript = "") {
  TempDir dir;
  make_dirs(dir.file("sim"));
  make_dirs(dir.file("host"));
  make_dirs(dir.file("root/agb/devkitadv/wramloader"));
  make_dirs(dir.file("root/agb/devkitadv/fwbulib_hs"));
  write_file_bytes(dir.file("root/agb/devkitadv/wramloader/fwlib.bin"), pattern(0x200, 7));
  write_file_bytes(dir.file("root/agb/devkitadv/fwbulib_hs/fwlib.bin"), pattern(0x300, 8));
  write_file_bytes(dir.file("sim/rom.bin"), ROM);
  write_file_bytes(dir.file("sim/save.bin"), SAVE);
  write_file_bytes(dir.file("sim/script.txt"), Bytes(SCRIPT, SCRIPT + std::char_traits<char>::length(SCRIPT)));
  write_file_bytes(dir.file("host/in.bin"), command.args[0] == "sw" ? SAVE_DATA : WRITE_DATA);
  write_file_bytes(dir.file("host/GAME.GBA"), PROGRAM);
  if (output_existed) write_file_bytes(dir.file("host/out.bin"), OLD_OUTPUT);

  std::vector<std::string> options = {"--once", "--loader-root", dir.file("root"), "--rom", dir.file("sim/rom.bin"),
                                      "--erase-block", "0x2000", "--backup-type", "3", "--save", dir.file("sim/save.bin")};
  if (command.loader_resident) options.push_back("--loader-resident");
  if (command.clean_status != 0) options.insert(options.end(), {"--script", dir.file("sim/script.txt")});
  const std::vector<std::string> power_cycled = options;
  if (!transcript.empty()) options.insert(options.end(), {"--transcript", transcript});
  options.insert(options.end(), fault_options.begin(), fault_options.end());

  Outcome outcome;
  SimProcess sim(options);
  if (!sim.started()) {
    outcome.sim_errors = "the simulator did not start: " + sim.error_output();
    return outcome;
  }
  outcome.host_files_before = list_directory(dir.file("host"));
  ProcessOptions tool_options;
  tool_options.working_directory = dir.file("host");
  tool_options.environment = {
      {"WRENLO_CABLE", sim.socket_path()}, {"WRENLO_ROOT", dir.file("root")}, {"XDG_STATE_HOME", dir.file("state")}};
  tool_options.guard_seconds = 30;
  outcome.tool = run_wrenlo(command.args, tool_options);
  outcome.sim_status = sim.wait_exit(30);
  outcome.sim_errors = sim.error_output();
  outcome.output_present = file_exists(dir.file("host/out.bin"));
  if (outcome.output_present) outcome.output = read_file_bytes(dir.file("host/out.bin"));
  outcome.host_files_after = list_directory(dir.file("host"));
  if (command.recovery == nullptr) return outcome;

  // Power-cycled: a fresh simulator on the same cartridge files, then recover.
  const std::string journal = dir.file("state/wrenlo/journal");
  outcome.entry_left = !journal_entries(journal).empty();
  SimProcess again(power_cycled);
  if (!again.started()) {
    outcome.recover_sim_errors = "the simulator did not start again: " + again.error_output();
    return outcome;
  }
  tool_options.environment[0].second = again.socket_path();
  outcome.recover = run_wrenlo({"recover"}, tool_options);
  outcome.recover_sim_status = again.wait_exit(30);
  outcome.recover_sim_errors = again.error_output();
  outcome.device_after = read_file_bytes(dir.file(std::string("sim/") + command.recovery->device_file));
  outcome.entries_after = journal_entries(journal);
  return outcome;
}

// Runs every position on a few threads; the results come back in order.
std::vector<Outcome> run_positions(const Command& command, const std::vector<Position>& positions) {
  std::vector<Outcome> outcomes(positions.size());
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i; (i = next++) < positions.size();) {
      const Position& p = positions[i];
      outcomes[i] = run_once(command, {FAULT_OPTIONS[p.kind], std::to_string(p.index)}, p.output_existed);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) threads.emplace_back(worker);
  for (auto& thread : threads) thread.join();
  return outcomes;
}

std::string describe(const Position& p) {
  return std::string(FAULT_NAMES[p.kind]) + " " + std::to_string(p.index) +
         (p.output_existed ? " (previous output file)" : "");
}

class FaultMatrix : public ::testing::TestWithParam<Command> {};

TEST_P(FaultMatrix, EveryPositionEndsTheRunCleanly) {
  const Command& command = GetParam();
  TempDir records;
  const std::string transcript = records.file("clean.txt");

  // The clean run gives the reference result and the number of positions.
  const Outcome clean = run_once(command, {}, command.output == READ_OUTPUT, transcript);
  ASSERT_FALSE(clean.tool.guard_expired);
  ASSERT_EQ(clean.tool.exit_status, command.clean_status) << clean.tool.out;
  ASSERT_EQ(clean.sim_status, 0) << clean.sim_errors;
  const RunShape shape = shape_of_transcript(transcript);
  ASSERT_GT(shape.frames, 6u) << "no transcript: " << transcript;
  if (command.clean_status != 0) {
    ASSERT_TRUE(ends_with(clean.tool.out, LINK_FAILED)) << clean.tool.out;
  }

  // A read command's output file is there before the run at every other
  // position and absent at the rest, so both ways of creating it meet
  // faults of every kind.
  const bool read_output = command.output == READ_OUTPUT;
  std::vector<Position> positions;
  for (unsigned frame = 1; frame <= shape.frames; ++frame) positions.push_back({CLOSE, frame, read_output && frame % 2 == 1});
  // A pipe call that moves no bytes cannot be answered short; it is skipped.
  unsigned unshortenable = 0;
  for (unsigned i = 1; i <= shape.write_lengths.size(); ++i) {
    if (shape.write_lengths[i - 1] == 0) ++unshortenable;
    else positions.push_back({SHORT_WRITE, i, read_output && i % 2 == 1});
  }
  for (unsigned i = 1; i <= shape.read_lengths.size(); ++i) {
    if (shape.read_lengths[i - 1] == 0) ++unshortenable;
    else positions.push_back({SHORT_READ, i, read_output && i % 2 == 0});
  }
  // A disconnect after the last answer: the host has already finished.
  const Position after_last = {CLOSE, shape.frames + 1, read_output};
  positions.push_back(after_last);

  const std::vector<Outcome> outcomes = run_positions(command, positions);
  int recovered = 0;  // cuts that left an entry, finished by recover
  int untouched = 0;  // cuts before the first change, or runs that completed
  std::printf("[ matrix   ] %s: %u frames, %zu writes, %zu reads; %zu runs (%u calls of 0 bytes skipped)\n",
              command.name, shape.frames, shape.write_lengths.size(), shape.read_lengths.size(), positions.size(),
              unshortenable);

  for (std::size_t i = 0; i < positions.size(); ++i) {
    const Position& p = positions[i];
    const Outcome& o = outcomes[i];
    SCOPED_TRACE(std::string(command.name) + ": " + describe(p));
    ASSERT_FALSE(o.tool.guard_expired) << "the tool hung";
    EXPECT_EQ(o.tool.signal_number, 0);
    // With --once the simulator reports a host that went on after a short
    // answer, or left the cable in a state no run may leave it in.
    EXPECT_EQ(o.sim_status, 0) << o.sim_errors;

    if (const Recovery* recovery = command.recovery) {
      // After the power cycle, recover finishes what the cut left, or finds nothing to do.
      EXPECT_EQ(o.recover.exit_status, 0) << o.tool.out << o.recover.out;
      EXPECT_FALSE(o.recover.guard_expired);
      EXPECT_EQ(o.recover_sim_status, 0) << o.recover_sim_errors;
      EXPECT_EQ(o.entries_after, std::vector<std::string>{}) << o.recover.out;
      const bool completed = o.tool.exit_status == 0;
      if (o.entry_left || completed) {
        EXPECT_TRUE(o.device_after == *recovery->intended) << "not the intended content\n" << o.tool.out << o.recover.out;
      } else {
        EXPECT_TRUE(o.device_after == *recovery->before) << "changed with no entry\n" << o.tool.out << o.recover.out;
      }
      EXPECT_EQ(contains(o.recover.out, " is done and removed from the journal.\n"), o.entry_left) << o.recover.out;
      (o.entry_left ? recovered : untouched) += 1;
    }

    if (p.kind == CLOSE && p.index > shape.frames) {
      // Nothing was cut: the run ends exactly as the clean one did.
      EXPECT_EQ(o.tool.exit_status, clean.tool.exit_status);
      EXPECT_EQ(with_entry_ids_masked(without_backup_names(o.tool.out)),
                with_entry_ids_masked(without_backup_names(clean.tool.out)));
      EXPECT_EQ(o.output_present, clean.output_present);
      EXPECT_TRUE(o.output == clean.output);
      continue;
    }
    EXPECT_NE(o.tool.exit_status, 0) << o.tool.out;
    // After the failure: once fw --erase or sw has changed the cartridge,
    // the journal's entry and wrenlo recover, which begins with the power
    // cycle the link failure calls for; else the line that says the loader
    // may be in the middle of a command (always when the simulated handheld
    // was left so). The power cycle is asked for once; nothing follows.
    const std::size_t failed_at = o.tool.out.rfind(LINK_FAILED);
    ASSERT_NE(failed_at, std::string::npos) << o.tool.out;
    std::string after = o.tool.out.substr(failed_at + LINK_FAILED.size());
    const bool left_mid_command = o.sim_errors.find("with the loader in the middle of a command") != std::string::npos;
    bool power_cycle_said = false;
    if (after.rfind("The journal keeps entry ", 0) == 0) {
      const std::string finish = command.args[0] == "sw"
                                     ? "Power-cycle the handheld, then: wrenlo recover writes the new save; "
                                       "wrenlo recover --undo "
                                     : "To finish the write, power-cycle the handheld, then run: wrenlo recover\n";
      const std::size_t finish_at = after.find(finish);
      ASSERT_NE(finish_at, std::string::npos) << o.tool.out;
      EXPECT_EQ(after.find(MID_COMMAND), std::string::npos) << o.tool.out;
      const std::size_t line_end = after.find('\n', finish_at);
      after.erase(0, line_end == std::string::npos ? after.size() : line_end + 1);
      power_cycle_said = true;
    }
    if (after.rfind(MID_COMMAND, 0) == 0) {
      after.erase(0, MID_COMMAND.size());
    } else if (!power_cycle_said) {
      EXPECT_FALSE(left_mid_command) << o.tool.out << o.sim_errors;
    }
    EXPECT_EQ(after, "") << o.tool.out;
    EXPECT_EQ(o.tool.out.find("Erase END."), std::string::npos) << o.tool.out;
    if (command.output == READ_OUTPUT) {
      EXPECT_EQ(o.output_present, p.output_existed);
      if (p.output_existed) {
        EXPECT_TRUE(o.output == OLD_OUTPUT) << "the previous output file was changed";
      }
      EXPECT_EQ(o.host_files_after, o.host_files_before) << "a file was left behind";
    }
  }
  if (command.recovery != nullptr) {
    std::printf("[ matrix   ] %s: %d cuts left an entry that recover finished, %d left none\n", command.name, recovered,
                untouched);
    EXPECT_GT(recovered, 0) << "no cut fell after the first change";
  }
  if (command.output == READ_OUTPUT) {
    // The clean run did replace the previous file.
    EXPECT_TRUE(clean.output_present);
    EXPECT_FALSE(clean.output == OLD_OUTPUT);
  }
}

const Command COMMANDS[] = {
    {"FR_first_run", {"fr", "out.bin", "0", "0x1801"}, false, READ_OUTPUT, 0},
    {"FR", {"fr", "out.bin", "0", "0x1801"}, true, READ_OUTPUT, 0},
    // Into blank flash past the ROM's data; then over the data, erasing the
    // blocks it covers and restoring their other bytes. Both read back.
    {"FW", {"fw", "in.bin", "0x2000", "0x4010"}, true, NO_OUTPUT, 0},
    {"FW_erase", {"fw", "in.bin", "0x80", "0x4010", "--erase"}, true, NO_OUTPUT, 0, &ROM_RECOVERY},
    {"FA", {"fa", "in.bin"}, true, NO_OUTPUT, 0},
    {"FE", {"fe"}, true, NO_OUTPUT, 0},
    {"SR", {"sr", "out.bin", "0", "0x2000"}, true, READ_OUTPUT, 0},
    {"SW", {"sw", "in.bin"}, true, NO_OUTPUT, 0, &SAVE_RECOVERY},
    {"PGM", {"game.gba"}, false, NO_OUTPUT, 255},
};

INSTANTIATE_TEST_SUITE_P(Commands, FaultMatrix, ::testing::ValuesIn(COMMANDS),
                         [](const ::testing::TestParamInfo<Command>& info) { return std::string(info.param.name); });

}  // namespace
