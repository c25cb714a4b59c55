// The trace end to end: the real wrenlo writes a trace of a run against the
// simulator (--trace --trace-full); wrenlo-sim --replay then plays that trace
// back as the cable to the same command, run afresh in a second directory.
// Standard output and error, the status and the files must match the
// recorded run, the replaying simulator must see no difference, and the
// replayed run's own trace must equal the recorded one, times aside. What a
// summary trace holds is checked against the data itself; what must stay
// out of a trace (the user's paths) is checked against the directories used.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cartridge_bench.h"
#include "dump_facts.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "tool_process.h"

namespace {

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A trace's lines without their times, which differ from run to run.
std::vector<std::string> without_times(const std::vector<std::string>& lines) {
  static const std::regex TIMES(R"( t=\d+( took=\d+)?)");
  std::vector<std::string> kept;
  for (const std::string& line : lines) kept.push_back(std::regex_replace(line, TIMES, ""));
  return kept;
}

std::string field(const std::string& line, const std::string& key) {
  std::smatch match;
  if (!std::regex_search(line, match, std::regex(" " + key + "=([^ ]*)"))) return "";
  return match[1];
}

std::string hex(const ByteVector& bytes, std::size_t from, std::size_t count) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = from; i < from + count; ++i) {
    text += DIGITS[bytes[i] >> 4];
    text += DIGITS[bytes[i] & 0xF];
  }
  return text;
}

// Two working directories that start alike: one for the recorded run, one
// for the replayed run. Loader files in a folder of their own.
class TraceRig {
 public:
  TraceRig() {
    make_dirs(dir_.file("root/agb/devkitadv/wramloader"));
    make_dirs(dir_.file("root/agb/devkitadv/fwbulib_hs"));
    write_file_bytes(dir_.file("root/agb/devkitadv/wramloader/fwlib.bin"), pattern_of(0x300, 1));
    write_file_bytes(dir_.file("root/agb/devkitadv/fwbulib_hs/fwlib.bin"), pattern_of(0x1234, 2));
    make_dirs(recorded_dir());
    make_dirs(replayed_dir());
  }

  std::string file(const std::string& name) const { return dir_.file(name); }
  std::string recorded_dir() const { return dir_.file("recorded"); }
  std::string replayed_dir() const { return dir_.file("replayed"); }
  std::string trace() const { return dir_.file("trace.txt"); }
  std::string replayed_trace() const { return dir_.file("replayed-trace.txt"); }

  void put_input(const std::string& name, const ByteVector& bytes) const {
    write_file_bytes(recorded_dir() + "/" + name, bytes);
    write_file_bytes(replayed_dir() + "/" + name, bytes);
  }

  // The simulator for the recorded run: --once, the loader root, and the
  // options, where '@name' names a file in the rig's directory.
  bool start_recording_sim(std::vector<std::string> options) {
    for (std::string& option : options) {
      if (!option.empty() && option[0] == '@') option = file(option.substr(1));
    }
    options.insert(options.end(), {"--once", "--loader-root", file("root")});
    sim_ = std::make_unique<SimProcess>(options);
    return sim_->started();
  }
  bool start_replaying_sim(const std::string& trace_path) {
    sim_ = std::make_unique<SimProcess>(std::vector<std::string>{"--once", "--replay", trace_path});
    return sim_->started();
  }
  int sim_exit() { return sim_->wait_exit(); }
  std::string sim_socket() const { return sim_->socket_path(); }
  std::string sim_errors() const { return sim_->error_output(); }

  ProcessResult run_in(const std::string& directory, const std::vector<std::string>& args) const {
    ProcessOptions options;
    options.working_directory = directory;
    options.environment = {{"WRENLO_ROOT", dir_.file("root")},
                           {"WRENLO_CABLE", sim_->socket_path()},
                           {"XDG_STATE_HOME", directory + "/.state"}};
    return run_wrenlo(args, options);
  }

 private:
  TempDir dir_;
  std::unique_ptr<SimProcess> sim_;
};

struct TracedRun {
  const char* name;
  std::vector<std::pair<std::string, ByteVector>> inputs;  // in both working directories
  std::vector<std::string> sim_options;                    // '@name': a file in the rig
  std::vector<std::pair<std::string, ByteVector>> rig_files;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> outputs;  // files the run writes in its directory
};

ByteVector text(const std::string& value) { return ByteVector(value.begin(), value.end()); }

// Each cartridge command, with and without the boot and the loader's upload,
// a program with file requests, and a read the cable is pulled out of.
const TracedRun RUNS[] = {
    {"FlashReadWithBoot", {}, {"--rom", "@rom.bin"}, {{"rom.bin", pattern_of(0x8000, 3)}},
     {"fr", "dump.bin", "0x100", "0x2345"}, 0, {"dump.bin"}},
    {"FlashWriteVerified", {{"new.bin", pattern_of(0x5003, 4)}},
     {"--rom-size", "0x10000", "--erase-block", "0x8000", "--loader-resident"}, {}, {"fw", "new.bin"}, 0, {}},
    {"FlashAppend", {{"app.bin", pattern_of(0x1001, 5)}}, {"--rom", "@rom.bin", "--rom-size", "0x10000", "--cart-variant", "1", "--loader-resident"},
     {{"rom.bin", pattern_of(0x4000, 6)}}, {"fa", "app.bin"}, 0, {}},
    {"FlashErase", {}, {"--rom-size", "0x40000", "--erase-block", "0x10000", "--loader-resident"}, {}, {"fe"}, 0, {}},
    {"SaveRead", {}, {"--backup-type", "3", "--save", "@save.bin", "--loader-resident"},
     {{"save.bin", pattern_of(0x10000, 7)}}, {"sr", "save.sav"}, 0, {"save.sav"}},
    {"SaveWriteWithBoot", {{"new.sav", pattern_of(0x8000, 8)}}, {"--backup-type", "1"}, {}, {"sw", "new.sav", "--no-backup"}, 0, {}},
    {"ProgramWithFileRequests", {{"prog.gba", pattern_of(0x2345, 9)}, {"in.txt", pattern_of(500, 10)}},
     {"--script", "@script.txt"}, {{"script.txt", text(FILE_REQUESTS_SCRIPT)}}, {"prog.gba"}, 255, {"made.bin"}},
    {"FlashReadUnplugged", {}, {"--rom-size", "0x20000", "--loader-resident", "--close-after-frame", "40"}, {},
     {"fr", "dump.bin"}, 255, {}},
};

void PrintTo(const TracedRun& run, std::ostream* out) { *out << run.name; }

class TraceAndReplay : public ::testing::TestWithParam<TracedRun> {};

TEST_P(TraceAndReplay, ReplayedRunMatchesTheRecordedOne) {
  const TracedRun& run = GetParam();
  TraceRig rig;
  for (const auto& [name, bytes] : run.inputs) rig.put_input(name, bytes);
  for (const auto& [name, bytes] : run.rig_files) write_file_bytes(rig.file(name), bytes);

  ASSERT_TRUE(rig.start_recording_sim(run.sim_options)) << rig.sim_errors();
  std::vector<std::string> args = run.args;
  args.insert(args.end(), {"--trace", rig.trace(), "--trace-full"});
  const ProcessResult recorded = rig.run_in(rig.recorded_dir(), args);
  ASSERT_EQ(recorded.exit_status, run.status) << recorded.out << recorded.err;
  ASSERT_EQ(rig.sim_exit(), 0) << rig.sim_errors();

  ASSERT_TRUE(rig.start_replaying_sim(rig.trace())) << rig.sim_errors();
  args = run.args;
  args.insert(args.end(), {"--trace", rig.replayed_trace(), "--trace-full"});
  const ProcessResult replayed = rig.run_in(rig.replayed_dir(), args);
  EXPECT_EQ(rig.sim_exit(), 0) << rig.sim_errors();

  EXPECT_EQ(replayed.out, recorded.out);
  EXPECT_EQ(replayed.err, recorded.err);
  EXPECT_EQ(replayed.exit_status, recorded.exit_status) << "ended by signal " << replayed.signal_number;
  for (const std::string& name : run.outputs) {
    EXPECT_TRUE(file_exists(rig.recorded_dir() + "/" + name)) << name;
    EXPECT_EQ(read_file_bytes(rig.replayed_dir() + "/" + name), read_file_bytes(rig.recorded_dir() + "/" + name))
        << name;
  }
  const std::vector<std::string> lines = read_lines(rig.trace());
  EXPECT_EQ(without_times(read_lines(rig.replayed_trace())), without_times(lines));

  // Whatever the run, the trace ends with its status and the cause.
  ASSERT_GE(lines.size(), 2u);
  const std::string cause = run.status == 0 ? "none" : "link_failed";
  EXPECT_TRUE(std::regex_match(lines.back(), std::regex("end t=\\d+ status=" + std::to_string(run.status) +
                                                        " failure=" + cause)))
      << lines.back();
  if (run.status != 0) {
    // The link failed: the operation that failed is the last before the end.
    EXPECT_EQ(field(lines[lines.size() - 2], "result"), "failed") << lines[lines.size() - 2];
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, TraceAndReplay, ::testing::ValuesIn(RUNS),
                         [](const ::testing::TestParamInfo<TracedRun>& info) { return std::string(info.param.name); });

// An unplugged cable mid-read: the trace ends with the read frame the
// simulator closed on (the 40th host frame: 6 of setup, then pairs of W and
// R), failed, and the end line.
TEST(TraceAndReplay, CutShortByAnUnplugEndsWithTheFailedOperation) {
  TraceRig rig;
  ASSERT_TRUE(rig.start_recording_sim({"--rom-size", "0x20000", "--loader-resident", "--close-after-frame", "40"}))
      << rig.sim_errors();
  const ProcessResult result = rig.run_in(rig.recorded_dir(), {"fr", "dump.bin", "--trace", rig.trace()});
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_EQ(rig.sim_exit(), 0) << rig.sim_errors();
  const std::vector<std::string> lines = without_times(read_lines(rig.trace()));
  ASSERT_GE(lines.size(), 4u);
  // Frame 39 was the long read request, written and answered; frame 40, the
  // read of its 4096 bytes, found the cable gone.
  EXPECT_EQ(lines[lines.size() - 3].substr(0, 51), "write pipe=0 asked=64 moved=64 result=ok data=01000");
  EXPECT_EQ(lines[lines.size() - 2], "read pipe=1 asked=4096 moved=-1 result=failed data=");
  EXPECT_EQ(lines.back(), "end status=255 failure=link_failed");
  // Setup, then one line per frame before the 40th: header, find, six lines
  // of setup, 33 operations (frames 7 to 39), the failed read, the end.
  EXPECT_EQ(lines.size(), 1u + 1u + 6u + 33u + 1u + 1u);
}

// Without --trace-full a long transfer is its first and last 64 bytes and a
// CRC32 of the whole; a transfer of up to 128 bytes is written in full.
TEST(TraceAndReplay, SummaryOfLongTransfersAndReplayRefusesIt) {
  TraceRig rig;
  const ByteVector rom = pattern_of(0x8000, 11);
  write_file_bytes(rig.file("rom.bin"), rom);
  ASSERT_TRUE(rig.start_recording_sim({"--rom", "@rom.bin", "--loader-resident"})) << rig.sim_errors();
  const ProcessResult result =
      rig.run_in(rig.recorded_dir(), {"fr", "dump.bin", "0", "0x1050", "--trace", rig.trace()});
  ASSERT_EQ(result.exit_status, 0) << result.out;
  ASSERT_EQ(rig.sim_exit(), 0) << rig.sim_errors();
  const ByteVector dump = read_file_bytes(rig.recorded_dir() + "/dump.bin");
  ASSERT_EQ(dump, ByteVector(rom.begin(), rom.begin() + 0x1050));

  std::vector<std::string> reads;
  std::size_t first_long_read = 0;
  const std::vector<std::string> lines = read_lines(rig.trace());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("read ", 0) == 0 && field(lines[i], "asked") != "4") {
      if (reads.empty()) first_long_read = i + 1;
      reads.push_back(lines[i]);
    }
  }
  // Besides the register replies, the two chunks: 4096 bytes and 0x50 (80).
  ASSERT_EQ(reads.size(), 2u) << ::testing::PrintToString(reads);
  EXPECT_EQ(field(reads[0], "asked"), "4096");
  EXPECT_EQ(field(reads[0], "data"), "");
  EXPECT_EQ(field(reads[0], "head"), hex(dump, 0, 64));
  EXPECT_EQ(field(reads[0], "tail"), hex(dump, 4096 - 64, 64));
  EXPECT_EQ(field(reads[0], "crc32"), crc32_of(ByteVector(dump.begin(), dump.begin() + 4096)));
  EXPECT_EQ(field(reads[1], "data"), hex(dump, 4096, 80));
  EXPECT_EQ(field(reads[1], "head"), "");

  // The replay needs every byte: it names the first line that lacks them.
  const ProcessResult refused = run_process(sim_binary(), {"--socket", rig.file("replay.sock"), "--replay", rig.trace()});
  EXPECT_EQ(refused.exit_status, 2);
  EXPECT_NE(refused.err.find(rig.trace() + " line " + std::to_string(first_long_read) + ": "), std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("--trace-full"), std::string::npos) << refused.err;
}

// The header names the format, the version, the backend and the command
// line as typed, with "wrenlo" for the program's path and without option
// values; nothing of the user's directories appears anywhere in the trace.
TEST(TraceAndReplay, HeaderRecordsTheCommandLineAndNoPathOfTheUser) {
  TraceRig rig;
  write_file_bytes(rig.file("save.bin"), pattern_of(0x8000, 12));
  ASSERT_TRUE(rig.start_recording_sim({"--backup-type", "1", "--save", "@save.bin", "--loader-resident"}))
      << rig.sim_errors();
  const ProcessResult result = rig.run_in(
      rig.recorded_dir(), {"sr", "--trace=" + rig.trace(), "my \"save\"\\\x01.sav", "0x1000", "--trace-full", "4k"});
  ASSERT_EQ(result.exit_status, 0) << result.out;
  const std::string socket_path = rig.sim_socket();
  ASSERT_EQ(rig.sim_exit(), 0) << rig.sim_errors();

  const std::vector<std::string> lines = read_lines(rig.trace());
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(R"(wrenlo-trace format=1 version="\d+\.\d+\.\d+" backend="virtual cable" data=full )"
                           R"(command="wrenlo" "sr" "--trace" "my \\"save\\"\\\\\\x01.sav" "0x1000" "--trace-full" "4k")")))
      << lines[0];
  std::ifstream in(rig.trace(), std::ios::binary);
  std::stringstream whole;
  whole << in.rdbuf();
  // The rig's directory holds the trace, the working directory and the
  // loader files (WRENLO_ROOT); the socket (WRENLO_CABLE) lies elsewhere.
  const std::string rig_path = rig.file("");
  EXPECT_EQ(whole.str().find(rig_path.substr(0, rig_path.size() - 1)), std::string::npos);
  EXPECT_EQ(whole.str().find(socket_path), std::string::npos);
}

// A replay that meets a different run: the first difference is a violation
// naming the trace's line, the connection is closed and the run fails.
TEST(TraceAndReplay, FirstDifferenceIsAViolationNamingTheTraceLine) {
  TraceRig rig;
  write_file_bytes(rig.file("rom.bin"), pattern_of(0x8000, 13));
  ASSERT_TRUE(rig.start_recording_sim({"--rom", "@rom.bin", "--loader-resident"})) << rig.sim_errors();
  ASSERT_EQ(rig.run_in(rig.recorded_dir(), {"fr", "dump.bin", "0", "0x100", "--trace", rig.trace(), "--trace-full"})
                .exit_status,
            0);
  ASSERT_EQ(rig.sim_exit(), 0) << rig.sim_errors();

  ASSERT_TRUE(rig.start_replaying_sim(rig.trace())) << rig.sim_errors();
  const ProcessResult result = rig.run_in(rig.replayed_dir(), {"fr", "dump.bin", "0", "0x104"});
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_NE(result.out.find(LINK_FAILED_TEXT), std::string::npos) << result.out;
  EXPECT_EQ(rig.sim_exit(), 1);
  // The loader command carries the length: 0x104 where the trace has 0x100.
  EXPECT_TRUE(std::regex_search(rig.sim_errors(),
                                std::regex(R"(violation: trace line \d+: the host's write of 18 bytes on pipe 0 )"
                                           R"(differs from the trace's at byte 10 \(0x04 where the trace has 0x00\))")))
      << rig.sim_errors();
}

// A trace whose run ended by itself: a host that goes on past its end, or
// hangs up before it, is told which line it left the trace at.
TEST(TraceAndReplay, HostThatStopsEarlyOrGoesOnIsReported) {
  TraceRig rig;
  ASSERT_TRUE(rig.start_recording_sim({"--rom-size", "0x8000", "--loader-resident"})) << rig.sim_errors();
  ASSERT_EQ(rig.run_in(rig.recorded_dir(), {"fr", "dump.bin", "0", "4", "--trace", rig.trace(), "--trace-full"})
                .exit_status,
            0);
  ASSERT_EQ(rig.sim_exit(), 0) << rig.sim_errors();
  const std::vector<std::string> lines = read_lines(rig.trace());

  // The same trace, cut before its last two lines (the chunk's read and the
  // end): the recorded run broke off there, so the replay closes the cable.
  std::ofstream(rig.file("cut.txt"), std::ios::binary) << [&] {
    std::string kept;
    for (std::size_t i = 0; i + 2 < lines.size(); ++i) kept += lines[i] + "\n";
    return kept;
  }();
  ASSERT_TRUE(rig.start_replaying_sim(rig.file("cut.txt"))) << rig.sim_errors();
  ProcessResult result = rig.run_in(rig.replayed_dir(), {"fr", "dump.bin", "0", "4"});
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_EQ(rig.sim_exit(), 0) << rig.sim_errors();

  // The trace with one operation more before its end: the host completes
  // and hangs up where the trace goes on.
  std::ofstream(rig.file("longer.txt"), std::ios::binary) << [&] {
    std::string kept;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) kept += lines[i] + "\n";
    kept += "write t=0 took=0 pipe=0 asked=2 moved=2 result=ok data=0300\n" + lines.back() + "\n";
    return kept;
  }();
  ASSERT_TRUE(rig.start_replaying_sim(rig.file("longer.txt"))) << rig.sim_errors();
  result = rig.run_in(rig.replayed_dir(), {"fr", "dump.bin", "0", "4"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(rig.sim_exit(), 1);
  EXPECT_NE(rig.sim_errors().find("trace line " + std::to_string(lines.size()) +
                                  ": the host hung up, but the trace goes on with a write of 2 bytes on pipe 0 (0300)"),
            std::string::npos)
      << rig.sim_errors();
}

TEST(TraceAndReplay, OptionsThatCannotBeTaken) {
  TraceRig rig;
  ProcessOptions options;
  options.working_directory = rig.recorded_dir();
  options.environment = {{"WRENLO_ROOT", rig.file("root")}, {"WRENLO_CABLE", rig.file("no.sock")}};
  ProcessResult result = run_wrenlo({"fe", "--trace-full"}, options);
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_NE(result.out.find("Option --trace-full needs --trace FILE.\n"), std::string::npos) << result.out;

  // A trace that cannot be created ends the run before the cable is looked for.
  result = run_wrenlo({"fe", "--trace", rig.file("no/such/folder/trace.txt")}, options);
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_EQ(result.out, BANNER_LINE + "The trace file " + rig.file("no/such/folder/trace.txt") + " cannot be written.\n");
}

}  // namespace
