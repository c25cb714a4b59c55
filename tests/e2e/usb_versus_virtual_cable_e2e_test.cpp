// The USB path end to end: the real wrenlo on its libusb backend, the cable
// faked by umockdev and its URBs carried to wrenlo-sim by usb-bridge, makes
// the same runs as over the virtual cable. Each scenario is played on two
// rigs set up alike, one per cable, and compared run against run: standard
// output and error, status, the files, each run's trace (times and the
// backend's name aside), the simulator's transcript (frame by frame,
// descriptor numbers aside) and the target script's results.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "cable_rig.h"

namespace {

struct Run {
  std::vector<std::string> args;
  int status;  // what the virtual-cable run must end with, so that two equal failures do not pass
};

struct Scenario {
  const char* name;
  std::vector<std::pair<std::string, ByteVector>> files;  // put in both rigs first
  std::vector<std::string> sim_options;                   // '@name': a file in the rig
  std::vector<Run> runs;                                  // on one simulator, one after the other
  std::vector<std::string> compared_files;
};

ByteVector text(const std::string& value) { return ByteVector(value.begin(), value.end()); }

// Where two files first differ, rather than both in full.
::testing::AssertionResult same_file(const CableRig& expected, const CableRig& actual, const std::string& name) {
  if (!file_exists(expected.file(name))) return ::testing::AssertionFailure() << name << " was not made";
  ByteVector a = read_file_bytes(expected.file(name));
  ByteVector b = read_file_bytes(actual.file(name));
  auto [at, ignored] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (a == b) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << name << ": " << a.size() << " bytes over the " << expected.name() << ", "
                                       << b.size() << " over " << actual.name() << "; first difference at offset "
                                       << (at - a.begin());
}

std::string joined(const std::vector<std::string>& args) {
  std::string line = "wrenlo";
  for (const std::string& arg : args) line += " " + arg;
  return line;
}

// A trace's lines (--trace) without what differs by design between the two
// cables: the times and the backend's name; with `mask_words`, also the
// value of every one-word transfer (where a descriptor number may travel).
std::vector<std::string> trace_lines(const std::string& path, bool mask_words) {
  static const std::regex DIFFERING(R"( t=\d+| took=\d+| backend="[^"]*")");
  static const std::regex WORD(R"( data=[0-9a-f]{8}$)");
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    line = std::regex_replace(line, DIFFERING, "");
    lines.push_back(mask_words ? std::regex_replace(line, WORD, " data=(a word)") : line);
  }
  return lines;
}

void play_on_both_cables(const Scenario& scenario) {
  CableRig virtual_cable(CableKind::Virtual);
  CableRig usb(CableKind::Usb);
  for (CableRig* rig : {&virtual_cable, &usb}) {
    for (const auto& [name, bytes] : scenario.files) write_file_bytes(rig->file(name), bytes);
    ASSERT_TRUE(rig->start_sim(scenario.sim_options)) << rig->sim_errors();
  }
  for (const Run& run : scenario.runs) {
    SCOPED_TRACE(joined(run.args));
    // Each run traced: the link layer's record of its pipe calls must not
    // depend on the backend beneath it.
    auto traced = [&run](const CableRig& rig) {
      std::vector<std::string> args = run.args;
      args.insert(args.end(), {"--trace", rig.file("trace.txt")});
      return args;
    };
    ProcessResult expected = virtual_cable.run(traced(virtual_cable));
    ProcessResult actual = usb.run(traced(usb));
    ASSERT_EQ(expected.exit_status, run.status) << expected.out << expected.err;
    EXPECT_EQ(actual.out, expected.out);
    EXPECT_EQ(actual.err, expected.err);
    EXPECT_EQ(actual.exit_status, expected.exit_status);
    EXPECT_EQ(actual.signal_number, 0);
    // Only where the two hosts returned the same descriptors to the
    // target's opens can every word match; otherwise single words may differ.
    const bool same_descriptors = usb.opened_descriptors() == virtual_cable.opened_descriptors();
    EXPECT_EQ(trace_lines(usb.file("trace.txt"), !same_descriptors),
              trace_lines(virtual_cable.file("trace.txt"), !same_descriptors));
  }
  EXPECT_EQ(virtual_cable.stop_sim(), 0) << virtual_cable.sim_errors();
  EXPECT_EQ(usb.stop_sim(), 0) << usb.sim_errors() << usb.bridge_log();
  for (const std::string& name : scenario.compared_files) EXPECT_TRUE(same_file(virtual_cable, usb, name));
  EXPECT_TRUE(same_transcripts(virtual_cable, usb));
  EXPECT_EQ(usb.results(), virtual_cable.results());
}

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class UsbVersusVirtualCable : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    std::string reason = usb_runs_unavailable();
    if (!reason.empty()) GTEST_SKIP() << reason;
  }
};

TEST_P(UsbVersusVirtualCable, SameOutputFilesAndTranscript) { play_on_both_cables(GetParam()); }

// Every cartridge command, each later run finding the loader resident; a
// program with file requests, uploaded or resident. The program runs end
// when the script closes the cable: the link-failure message and 255.
const Scenario SCENARIOS[] = {
    {"FlashRom",
     {{"rom.bin", pattern_of(0x40000, 7)}, {"new.bin", pattern_of(0x4003, 8)}, {"app.bin", pattern_of(0x1001, 9)}},
     {"--rom", "@rom.bin", "--erase-block", "0x8000"},
     {{{"fr", "dump.bin"}, 0},
      {{"fe"}, 0},
      {{"fw", "new.bin"}, 0},
      {{"fa", "app.bin"}, 0},
      {{"fr", "part.bin", "0x3FF1", "5000"}, 0}},
     {"dump.bin", "part.bin", "rom.bin"}},
    {"SaveMemory",
     {{"save.bin", pattern_of(0x10000, 10)}, {"new.sav", pattern_of(0x10000, 11)}},
     {"--backup-type", "3", "--save", "@save.bin"},
     {{{"sr", "old.sav"}, 0}, {{"sw", "new.sav", "--no-backup"}, 0}, {{"sr", "part.sav", "0x1000", "0x300"}, 0}},
     {"old.sav", "part.sav", "save.bin"}},
    {"ProgramWithFileRequests",
     {{"prog.gba", pattern_of(0x2345, 12)}, {"script.txt", text(FILE_REQUESTS_SCRIPT)}, {"in.txt", pattern_of(500, 13)}},
     {"--script", "@script.txt"},
     {{{"prog.gba"}, 255}},
     {"made.bin"}},
    {"ProgramOnAResidentLoader",
     {{"prog.gba", pattern_of(0x2345, 12)}, {"script.txt", text(FILE_REQUESTS_SCRIPT)}, {"in.txt", pattern_of(500, 13)}},
     {"--script", "@script.txt", "--backup-type", "1"},
     {{{"sr", "old.sav"}, 0}, {{"prog.gba"}, 255}},  // the program run ends at once: nothing serves it
     {"old.sav"}},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, UsbVersusVirtualCable, ::testing::ValuesIn(SCENARIOS),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// The one place the two cables differ by design: a data phase of zero
// words is a pipe call of 0 bytes, which the virtual cable carries as a
// frame and the libusb backend does not put on the bus at all (docs/usb.md).
// A read of length 0 ends the same way on both; the USB transcript is the
// virtual cable's without the empty read.
TEST(UsbVersusVirtualCable, ZeroWordDataPhaseIsNotOnTheBus) {
  std::string reason = usb_runs_unavailable();
  if (!reason.empty()) GTEST_SKIP() << reason;
  CableRig virtual_cable(CableKind::Virtual);
  CableRig usb(CableKind::Usb);
  for (CableRig* rig : {&virtual_cable, &usb}) {
    write_file_bytes(rig->file("rom.bin"), pattern_of(0x20000, 41));
    ASSERT_TRUE(rig->start_sim({"--rom", "@rom.bin"})) << rig->sim_errors();
  }
  const std::vector<std::string> args = {"fr", "empty.bin", "0", "0"};
  ProcessResult expected = virtual_cable.run(args);
  ProcessResult actual = usb.run(args);
  ASSERT_EQ(expected.exit_status, 0) << expected.out;
  EXPECT_EQ(actual.out, expected.out);
  EXPECT_EQ(actual.exit_status, 0);
  EXPECT_TRUE(same_file(virtual_cable, usb, "empty.bin"));
  virtual_cable.stop_sim();
  usb.stop_sim();

  // Frames as text without their numbers, the empty data phases left out of the virtual cable's.
  auto frames = [](const CableRig& rig, bool drop_empty_data) {
    std::vector<std::string> lines;
    bool dropped_request = false;
    for (const TranscriptFrame& f : rig.transcript()) {
      bool empty_data = (f.type == 'R' || (f.type == 'W' && f.pipe == 2)) && f.length == 0;
      if (drop_empty_data && f.from_host && empty_data) {
        dropped_request = true;
        continue;
      }
      if (drop_empty_data && !f.from_host && dropped_request) {
        dropped_request = false;
        continue;
      }
      lines.push_back(std::string(f.from_host ? "> " : "< ") + f.type + " " + std::to_string(f.pipe) + " " +
                      std::to_string(f.length) + " " + hex_of(f.data));
    }
    return lines;
  };
  std::vector<std::string> on_usb = frames(usb, false);
  std::vector<std::string> on_virtual_cable = frames(virtual_cable, true);
  EXPECT_EQ(on_usb, on_virtual_cable);
  EXPECT_EQ(frames(virtual_cable, false).size(), on_usb.size() + 2);  // one empty read and its answer
}

}  // namespace
