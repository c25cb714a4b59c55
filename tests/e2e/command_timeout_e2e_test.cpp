// --timeout with cartridge commands: at the time limit fr, fw --erase and
// sw stop at their next safe point with the account a Ctrl-C gives and
// status 124 (error word timeout); a transfer that never completes is
// ended at once, a few seconds later, with the power-cycle line. The
// simulator holds the answer to one loader command: for longer than the
// limit, or for ever. The real binary against the simulator.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "cartridge_bench.h"

namespace {

using nlohmann::json;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const ByteVector PREVIOUS = {9, 8, 7};
const std::string AT_SAFE_POINT =
    "Timeout: the command was still running after 1 s (--timeout); it stopped at a safe point.\nInterrupted";
const std::string AT_ONCE =
    "\nTimeout: the command was still running after 1 s (--timeout), and no safe point came; it ends now.\n";

struct Job {
  const char* name;
  std::vector<std::string> args;
  ByteVector command_head;  // the held frame: the second loader command that starts so
  std::string account;      // a line of the account at a safe point
  std::string ended_at_once;  // how the journal's account ends a run ended at once ("": no entry)
  bool open_block;            // the limit falls inside an erase block, which is finished first
  std::string marks_at_once;  // the marks before the timeout line of a run ended at once ("": not checked)
};

const std::string FINISHING_BLOCK = "Finishing block 0x20000 before stopping (--timeout); the run ends at once if the "
                                    "block is not finished 3 s after the time limit.\n";

const Job JOBS[] = {
    // Held at the second command of 0x40000 bytes: the first one's 64 chunks are done.
    {"fr", {"fr", "out.bin"}, {0x00, 0x04, 0x12, 0x00, 0xFF, 0xFF}, " bytes read from 0x0; out.bin was not written (a previous file", "",
     false, "reading.\n" + std::string(64, 'R')},
    {"fw --erase",
     {"fw", "data.bin", "0x10000", "0x48000", "--erase"},
     {0x00, 0x04, 0x03, 0x00, 0xFF, 0xFF},
     "To finish the write, run: wrenlo recover\n",
     ", cut short.\nTo finish the write, power-cycle the handheld, then run: wrenlo recover\n", true, ""},
    {"sw", {"sw", "data.bin", "0", "0x4000"}, {0x00, 0x04, 0x10, 0x00, 0xFF, 0xFF}, " bytes written from 0x0, none",
     " puts the old one back.\n", false, ""},
};

std::vector<std::string> sim_options(CartridgeBench& bench, const std::vector<std::string>& more) {
  std::vector<std::string> options = {"--rom",         bench.file("rom.bin"), "--erase-block",     "0x20000",
                                      "--backup-type", "1",                   "--save",            bench.file("save.bin"),
                                      "--loader-resident"};
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

void prepare(CartridgeBench& bench) {
  write_file_bytes(bench.file("rom.bin"), pattern_of(0x100000, 71));
  write_file_bytes(bench.file("save.bin"), pattern_of(0x8000, 72));
  write_file_bytes(bench.file("data.bin"), pattern_of(0x48000, 73));
  write_file_bytes(bench.file("out.bin"), PREVIOUS);
}

// The frame of the job's second loader command of its kind, from a run
// without faults.
unsigned long held_frame(const Job& job) {
  CartridgeBench clean;
  prepare(clean);
  if (!clean.start_sim(sim_options(clean, {}))) return 0;
  const ProcessResult result = clean.run(job.args);
  if (clean.stop_sim() != 0 || result.exit_status != 0) return 0;
  return nth_command_frame(clean.transcript(), 1, job.command_head, 2);
}

TEST(CommandTimeout, AtTheLimitACommandStopsAtItsNextSafePoint) {
  for (const Job& job : JOBS) {
    SCOPED_TRACE(job.name);
    const unsigned long frame = held_frame(job);
    ASSERT_NE(frame, 0u);
    CartridgeBench bench;
    prepare(bench);
    // Held past the limit, answered well before the limit and its grace end.
    ASSERT_TRUE(bench.start_sim(sim_options(bench, {"--hold-frame", std::to_string(frame) + ":1500"})))
        << bench.sim_errors();
    std::vector<std::string> args = job.args;
    args.insert(args.end(), {"--timeout", "1", "--json"});
    const ProcessResult result = bench.run(args);
    EXPECT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    EXPECT_EQ(result.exit_status, 124) << result.err;
    EXPECT_TRUE(contains(result.err, AT_SAFE_POINT)) << result.err;
    EXPECT_TRUE(contains(result.err, job.account)) << result.err;
    EXPECT_FALSE(contains(result.err, "power-cycle")) << result.err;
    // A time limit inside an erase block finishes it, and says what a time limit does meanwhile.
    EXPECT_EQ(contains(result.err, FINISHING_BLOCK), job.open_block) << result.err;
    EXPECT_FALSE(contains(result.err, "Ctrl-C")) << result.err;
    EXPECT_EQ(read_file_bytes(bench.file("out.bin")), PREVIOUS);
    const json report = json::parse(result.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << result.out;
    EXPECT_EQ(report["error"], "timeout");
    EXPECT_EQ(report["status"], 124);
  }
}

TEST(CommandTimeout, ATransferThatNeverCompletesEndsAtOnce) {
  for (const Job& job : JOBS) {
    SCOPED_TRACE(job.name);
    const unsigned long frame = held_frame(job);
    ASSERT_NE(frame, 0u);
    CartridgeBench bench;
    prepare(bench);
    ASSERT_TRUE(bench.start_sim(sim_options(bench, {"--hold-frame", std::to_string(frame)}))) << bench.sim_errors();
    std::vector<std::string> args = job.args;
    args.insert(args.end(), {"--timeout", "1"});
    const ProcessResult result = bench.run(args);
    EXPECT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    EXPECT_FALSE(result.guard_expired);
    EXPECT_EQ(result.exit_status, 124) << result.out;
    // The power-cycle line, then what the journal keeps, if anything.
    EXPECT_TRUE(contains(result.out, AT_ONCE + MID_COMMAND_TEXT)) << result.out;
    const std::string tail = job.ended_at_once.empty() ? AT_ONCE + MID_COMMAND_TEXT : job.ended_at_once;
    ASSERT_GE(result.out.size(), tail.size()) << result.out;
    EXPECT_EQ(result.out.substr(result.out.size() - tail.size()), tail);
    EXPECT_FALSE(contains(result.out, "safe point.\n")) << result.out;
    // Every chunk done has its mark, also those held back for the next write.
    if (!job.marks_at_once.empty()) {
      EXPECT_TRUE(contains(result.out, job.marks_at_once + AT_ONCE)) << result.out;
    }
    // No temporary file beside the output; the previous one is kept.
    EXPECT_EQ(read_file_bytes(bench.file("out.bin")), PREVIOUS);
    for (const std::string& name : list_directory(bench.path())) EXPECT_NE(name.rfind(".wrenlo-", 0), 0u) << name;
  }
}

}  // namespace
