// Output that cannot be written is a failure the run says, never a silent
// loss: a trace that would overwrite a file of the run is refused before
// anything is opened; a trace that cannot be written to its end, and a
// standard output that cannot be written or closed, end a run that did its
// work with status 255 and a line that says why. The real binary against
// the simulator.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cartridge_bench.h"
#include "dump_facts.h"

namespace {

const std::string& USAGE = USAGE_TEXT;

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string refused(const char* what, const char* name) {
  return std::string("Option --trace names the ") + what + " file " + name + ": give the trace a file of its own.\n" +
         USAGE;
}

// What a run left: refused before the cable, the dump made, or the read cut
// short (the simulator then sees the host hang up mid-command).
enum Outcome { REFUSED, DUMPED, CUT };

TEST(UnwritableOutput, OutputThatCannotBeWrittenIsRefusedOrFailsTheRun) {
  const std::string NO_SPACE = "No space left on device";
  struct Case {
    std::vector<std::string> args;
    std::string standard_output;  // "": captured; "-": closed; else a path
    bool dat_setting;             // WRENLO_DAT=db.xml
    std::string said;             // the end of the messages ("" when they had nowhere to go)
    std::string err;              // a line standard error must hold ("" none)
    Outcome outcome;
    const char* json_error;       // with --json on a captured standard output
  };
  const std::string incomplete = "Error: the trace file /dev/full is incomplete: " + NO_SPACE + ".\n";
  const Case cases[] = {
      // A trace in place of a file the run reads or writes: by name, or by the file reached.
      {{"fw", "in.bin", "--trace", "in.bin"}, "", false, refused("data", "in.bin"), "", REFUSED, nullptr},
      {{"fw", "in.bin", "--trace=hard.bin"}, "", false, refused("data", "in.bin"), "", REFUSED, nullptr},
      {{"sw", "in.bin", "0", "16", "--trace", "sym.bin"}, "", false, refused("data", "in.bin"), "", REFUSED, nullptr},
      {{"fr", "old.bin", "--trace", "old.bin"}, "", false, refused("output", "old.bin"), "", REFUSED, nullptr},
      {{"sr", "new.bin", "--trace", "new.bin"}, "", false, refused("output", "new.bin"), "", REFUSED, nullptr},
      {{"prog.gba", "--trace", "prog.gba"}, "", false, refused("program", "prog.gba"), "", REFUSED, nullptr},
      {{"rtc", "prog.gba", "--trace", "./prog.gba"}, "", false, refused("program", "prog.gba"), "", REFUSED, nullptr},
      // The program is found upper-cased: the trace would overwrite it.
      {{"game.gba", "--trace", "GAME.GBA"}, "", false, refused("program", "GAME.GBA"), "", REFUSED, nullptr},
      {{"fr", "dump.bin", "--dat", "db.xml", "--trace", "db.xml"}, "", false, refused("database", "db.xml"), "",
       REFUSED, nullptr},
      {{"fr", "dump.bin", "--trace", "./db.xml"}, "", true, refused("database", "db.xml"), "", REFUSED, nullptr},
      // A trace that cannot be written to its end: the dump is made, the run fails after it.
      {{"fr", "dump.bin", "--trace", "/dev/full"}, "", false, incomplete, "", DUMPED, nullptr},
      {{"fr", "dump.bin", "--trace", "/dev/full", "--json"}, "", false, incomplete, "", DUMPED, "trace"},
      // Standard output that cannot take what the run wrote there.
      {{"fr", "dump.bin", "--json"}, "/dev/full", false, "", "wrenlo: write error on standard output: " + NO_SPACE + "\n",
       DUMPED, nullptr},
      {{"fr", "dump.bin"}, "-", false, "", "wrenlo: write error on standard output: Bad file descriptor\n", DUMPED,
       nullptr},
      {{"fr", "-"}, "/dev/full", false, "", "wrenlo: write error on standard output: " + NO_SPACE + "\n", CUT,
       nullptr},
  };
  const ByteVector rom = pattern_of(0x2000, 91);
  const ByteVector input = pattern_of(0x40, 92);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " > " + c.standard_output);
    CartridgeBench bench;
    write_file_bytes(bench.file("rom.bin"), rom);
    const std::map<std::string, ByteVector> files = {
        {"in.bin", input}, {"old.bin", {9, 8, 7}}, {"prog.gba", pattern_of(0x100, 93)}, {"GAME.GBA", pattern_of(0x100, 94)},
        {"db.xml", {'<'}}};
    for (const auto& [name, bytes] : files) write_file_bytes(bench.file(name), bytes);
    ASSERT_EQ(link(bench.file("in.bin").c_str(), bench.file("hard.bin").c_str()), 0);
    ASSERT_EQ(symlink("in.bin", bench.file("sym.bin").c_str()), 0);
    ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--loader-resident"})) << bench.sim_errors();
    const std::vector<std::string> before = list_directory(bench.path());

    ProcessOptions options;
    options.working_directory = bench.path();
    options.environment = {{"WRENLO_ROOT", bench.file("root")}, {"WRENLO_CABLE", bench.sim_socket()}};
    if (c.dat_setting) options.environment.push_back({"WRENLO_DAT", "db.xml"});
    options.standard_output = c.standard_output;
    ProcessResult result = run_wrenlo(c.args, options);
    const int sim_status = bench.stop_sim();
    if (c.outcome != CUT) {
      EXPECT_EQ(sim_status, 0) << bench.sim_errors();
    }

    EXPECT_EQ(result.exit_status, 255) << result.out << result.err;
    const bool messages_on_stderr = c.json_error != nullptr || !c.standard_output.empty();
    const std::string& messages = messages_on_stderr ? result.err : result.out;
    if (c.err.empty()) {
      EXPECT_TRUE(ends_with(messages, c.said)) << "out: " << result.out << "\nerr: " << result.err;
    } else {
      // One line, with its reason; a read cut short adds only the line that says to power-cycle.
      const std::string tail = c.outcome == CUT ? MID_COMMAND_TEXT : "";
      const std::string last = c.err + tail;
      EXPECT_TRUE(result.err == last || ends_with(result.err, "\n" + last)) << "err: " << result.err;
      EXPECT_EQ(result.err.find("Error: can't write"), std::string::npos) << result.err;
      EXPECT_EQ(result.err.find("write error"), result.err.rfind("write error")) << result.err;
    }
    if (c.err.empty() && !messages_on_stderr) {
      EXPECT_EQ(result.err.find("write error"), std::string::npos) << result.err;
    }
    if (c.json_error != nullptr) {
      const nlohmann::json report = nlohmann::json::parse(result.out, nullptr, false);
      ASSERT_FALSE(report.is_discarded()) << result.out;
      EXPECT_EQ(report["error"], c.json_error);
      EXPECT_EQ(report["status"], 255);
      EXPECT_EQ(report["bytes"], rom.size());
    }
    for (const auto& [name, bytes] : files) EXPECT_EQ(read_file_bytes(bench.file(name)), bytes) << name;
    if (c.outcome == DUMPED) {
      // The run's own work was done, and nothing of the messages got into it.
      EXPECT_EQ(read_file_bytes(bench.file("dump.bin")), rom);
    } else {
      std::vector<std::string> after = list_directory(bench.path());
      std::erase(after, "transcript.txt");
      std::vector<std::string> expected = before;
      std::erase(expected, "transcript.txt");
      EXPECT_EQ(after, expected);
    }
  }
}

// A run that fails with a status of its own (fv's differences, a program's
// HOST_EXIT) keeps it when standard output cannot be written: the write
// error is said, and a script still tells "different" from "broken".
TEST(UnwritableOutput, OwnStatusIsKeptWithTheWriteError) {
  struct Case {
    const char* what;
    std::vector<std::string> sim_options;  // beside --rom rom.bin
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {"fv with a difference", {"--loader-resident"}, {"fv", "f.bin"}, 1},
      {"a program's HOST_EXIT", {"--script", "script.txt"}, {"prog.gba"}, 3},
  };
  const ByteVector rom = pattern_of(0x2000, 95);
  ByteVector different = rom;
  different[0x100] ^= 0x5A;
  const std::string script = "print \"hi\\n\"\nexit 3\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CartridgeBench bench;
    write_file_bytes(bench.file("rom.bin"), rom);
    write_file_bytes(bench.file("f.bin"), different);
    write_file_bytes(bench.file("prog.gba"), pattern_of(0x100, 96));
    write_file_bytes(bench.file("script.txt"), ByteVector(script.begin(), script.end()));
    std::vector<std::string> sim_options = {"--rom", bench.file("rom.bin")};
    for (const std::string& option : c.sim_options) {
      sim_options.push_back(option == "script.txt" ? bench.file(option) : option);
    }
    ASSERT_TRUE(bench.start_sim(sim_options)) << bench.sim_errors();
    ProcessOptions options;
    options.working_directory = bench.path();
    options.environment = {{"WRENLO_ROOT", bench.file("root")}, {"WRENLO_CABLE", bench.sim_socket()}};
    options.standard_output = "/dev/full";
    ProcessResult result = run_wrenlo(c.args, options);
    EXPECT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    EXPECT_EQ(result.exit_status, c.status) << result.err;
    EXPECT_TRUE(ends_with(result.err, "wrenlo: write error on standard output: No space left on device\n"))
        << result.err;
    EXPECT_EQ(read_file_bytes(bench.file("f.bin")), different);
  }
}

// The data of `fr -` into a file that cannot grow (a full disk; here a
// file size limit): the one line says the system's reason, which the
// failed write gave and a later look at standard output no longer can.
TEST(UnwritableOutput, DataOnStandardOutputThatStopsGrowingSaysWhy) {
  CartridgeBench bench;
  ASSERT_TRUE(bench.start_sim({"--rom-size", "0x40000", "--loader-resident"})) << bench.sim_errors();
  ProcessOptions options;
  options.working_directory = bench.path();
  options.environment = {{"WRENLO_ROOT", bench.file("root")}, {"WRENLO_CABLE", bench.sim_socket()}};
  // 16 blocks of 512 or 1024 bytes, as the shell counts them: a few chunks, then no more.
  const ProcessResult result = run_process(
      "/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 16; exec \"$0\" fr - > out.bin", wrenlo_binary()}, options);
  bench.stop_sim();
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_TRUE(ends_with(result.err, "\nwrenlo: write error on standard output: File too large\n" + MID_COMMAND_TEXT))
      << result.err;
  EXPECT_EQ(result.err.find("write error"), result.err.rfind("write error")) << result.err;
  EXPECT_EQ(result.err.find("Error: can't write"), std::string::npos) << result.err;
}

}  // namespace
