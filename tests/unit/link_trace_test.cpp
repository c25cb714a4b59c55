// The trace's lines for the link's pipe calls, through the traced backend
// in front of a recording backend: where a transfer stops being written in
// full, and what a short read leaves in the trace before the run ends.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "link/link.h"
#include "link/traced_backend.h"
#include "recording_backend.h"
#include "dump_facts.h"
#include "run/run_trace.h"
#include "temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<std::string> trace_lines(const std::string& path) {
  static const std::regex TIMES(R"( t=\d+( took=\d+)?)");
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(std::regex_replace(line, TIMES, ""));
  return lines;
}

std::string hex_run(std::size_t bytes, const char* pair) {
  std::string text;
  for (std::size_t i = 0; i < bytes; ++i) text += pair;
  return text;
}

class LinkTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    recording_backend::install();
    start_link_trace(path().c_str(), false, {"wrenlo", "fe"});
    connect_cable();
  }
  void TearDown() override {
    trace_end(0);
    recording_backend::uninstall();
  }
  std::string path() const { return dir.file("trace.txt"); }
  TempDir dir;
};

TEST_F(LinkTrace, TransfersUpTo128BytesInFullLongerOnesSummarised) {
  const Bytes sent_128(128, 0xAB);
  Bytes sent_129(129, 0x11);
  sent_129.front() = 0x22;
  sent_129.back() = 0x33;
  write_out_pipe(sent_128.data(), sent_128.size());
  write_out_pipe(sent_129.data(), sent_129.size());
  write_out_pipe(nullptr, 0);
  trace_end(0);

  const std::string crc = crc32_of(std::vector<unsigned char>(sent_129.begin(), sent_129.end()));
  std::vector<std::string> lines = trace_lines(path());
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(R"(wrenlo-trace format=1 version="[^"]+" backend="recording" data=summary )"
                           R"(command="wrenlo" "fe")")))
      << lines[0];
  lines.erase(lines.begin());
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "find result=found",
                "open pipe=0",
                "prepare pipe=0 code=0x220008",
                "open pipe=2",
                "prepare pipe=2 code=0x220008",
                "open pipe=1",
                "prepare pipe=1 code=0x220008",
                "write pipe=2 asked=128 moved=128 result=ok data=" + hex_run(128, "ab"),
                "write pipe=2 asked=129 moved=129 result=ok head=22" + hex_run(63, "11") + " tail=" +
                    hex_run(63, "11") + "33 crc32=" + crc,
                "write pipe=2 asked=0 moved=0 result=ok data=",
                "end status=0 failure=none",
            }));
  // Behind the trace, the real backend got every call, on its own handles.
  std::vector<std::string> forwarded;
  for (const PipeCall& call : recording_backend::calls())
    forwarded.push_back(std::string(1, call.kind) + std::to_string(call.pipe) + ":" + std::to_string(call.length));
  EXPECT_EQ(forwarded, (std::vector<std::string>{"O0:0", "P0:0", "O2:0", "P2:0", "O1:0", "P1:0", "W2:128", "W2:129",
                                                 "W2:0"}));
}

// A short read ends the run; its line, with the bytes that did arrive, and
// the end line are in the trace when the process is gone.
TEST_F(LinkTrace, ShortReadIsTracedBeforeTheRunEnds) {
  recording_backend::queue_reply({1, 2, 3, 4, 5, 6, 7, 8});
  recording_backend::fail_transfer(0, 3);
  Bytes received(8);
  EXPECT_EXIT(read_in_pipe(received.data(), received.size()), ::testing::ExitedWithCode(255), "");
  const std::vector<std::string> lines = trace_lines(path());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "read pipe=1 asked=8 moved=3 result=short data=010203");
  EXPECT_EQ(lines.back(), "end status=255 failure=link_failed");
}

}  // namespace
