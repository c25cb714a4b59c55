// The boot's wait for the handheld: after about two seconds of a handheld
// that does not answer, one line on the message stream says what to check
// and that Ctrl-C stops; a wait the handheld ends sooner says nothing.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <string>
#include <vector>

#include "cartridge_bench.h"

namespace {

const std::string WAIT_LINE =
    "Waiting for the handheld: check that the cable is in its link port, then switch the handheld off and on "
    "again; Ctrl-C stops.\n";

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

ProcessOptions bench_options(const CartridgeBench& bench) {
  ProcessOptions options;
  options.working_directory = bench.path();
  options.environment = {{"WRENLO_ROOT", bench.file("root")},
                         {"WRENLO_CABLE", bench.sim_socket()},
                         {"XDG_STATE_HOME", bench.file("state")}};
  return options;
}

// 25 polls not ready: 2.5 s of the boot's pauses. The line comes once,
// between the banner and the identification, on the stream that carries
// the messages, and the run then goes on as ever.
TEST(HandheldWait, TheLineAfterTwoSecondsOnTheMessageStream) {
  struct Case {
    std::vector<std::string> args;
    bool on_stderr;
  };
  const Case cases[] = {
      {{"fr", "dump.bin", "0", "4k"}, false},
      {{"fr", "-", "0", "4k"}, true},
      {{"fr", "dump.bin", "0", "4k", "--json"}, true},
  };
  for (const Case& c : cases) {
    CartridgeBench bench;
    ASSERT_TRUE(bench.start_sim({"--rom-size", "64k", "--ready-after", "25"})) << bench.sim_errors();
    const ProcessResult result = bench.run(c.args);
    const std::string& messages = c.on_stderr ? result.err : result.out;
    EXPECT_EQ(result.exit_status, 0) << c.args[1] << result.err;
    EXPECT_EQ(messages.rfind(BANNER_LINE + WAIT_LINE + rom_line(0x10000), 0), 0u) << c.args[1] << messages;
    EXPECT_EQ(count_of(result.out + result.err, "Waiting for the handheld"), 1u) << c.args[1];
    if (c.args[1] == "-") {
      EXPECT_EQ(result.out.size(), 0x1000u);
    } else if (c.args.back() == "--json") {
      EXPECT_TRUE(nlohmann::json::parse(result.out)["ok"]);
    }
    EXPECT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  }
}

// A handheld that never answers: the line, then Ctrl-C ends the wait as it
// says, with the boot's interrupted message and the signal's status.
TEST(HandheldWait, CtrlCEndsAWaitThatNeverEnds) {
  CartridgeBench bench;
  ASSERT_TRUE(bench.start_sim({"--rom-size", "64k", "--ready-after", "1000000"})) << bench.sim_errors();
  RunningProcess run(wrenlo_binary(), {"fr", "dump.bin"}, bench_options(bench));
  ASSERT_TRUE(run.wait_for_output(WAIT_LINE));
  const ProcessResult result = run.stop(SIGINT);
  EXPECT_EQ(result.signal_number, SIGINT);
  EXPECT_EQ(result.out, BANNER_LINE + WAIT_LINE +
                            "Interrupted while the handheld was booting; nothing was uploaded and the cartridge was "
                            "not changed.\n");
  EXPECT_FALSE(file_exists(bench.file("dump.bin")));
}

}  // namespace
