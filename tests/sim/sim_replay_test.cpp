// Replay (--replay): the trace reader's checks, and a hand-written trace
// played to a hand-driven host in pull and in push mode.
#include <fstream>
#include <functional>
#include <string>

#include "sim/replay/sim_trace_reader.h"
#include "sim_fixture.h"
#include "tool_process.h"

namespace {

// Checks replay from both ends: the trace reader is called directly for what it accepts and
// refuses, and a simulator process started with --replay is driven by a host. A host frame is
// compared with the next recorded operation; a match is answered from the trace, and a difference
// ends the process with status 1. The reader's functions take no handle, so one trace is open at a
// time and is closed before the next is opened.
const std::string HEADER = "wrenlo-trace format=1 version=\"0.1.0\" backend=\"virtual cable\" data=full command=\"wrenlo\"\n";
const std::string SETUP =
    "find t=1 took=1 result=found\n"
    "open t=2 took=1 pipe=0\nprepare t=3 took=1 pipe=0 code=0x220008\n"
    "open t=4 took=1 pipe=2\nprepare t=5 took=1 pipe=2 code=0x220008\n"
    "open t=6 took=1 pipe=1\nprepare t=7 took=1 pipe=1 code=0x220008\n";

// Binary mode keeps \n and \r\n as given, and the temporary stream closes the file at the end of
// the statement, before a reader opens it.
void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(SimReplay, RefusesWhatItCannotReplayNamingTheLine) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string text;
    const char* message_part;  // after the file's name
  };
  const Case cases[] = {
      {"not a trace", "hello\n", " is not a wrenlo trace"},
      {"a later format", "wrenlo-trace format=2\n", ": a trace format this simulator does not know"},
      {"unknown line", HEADER + "jump t=1\n", " line 2: an unknown line \"jump\""},
      {"field without value", HEADER + "open t=1 pipe\n", " line 2: a field without a value: \"pipe\""},
      {"missing field", HEADER + "prepare t=1 pipe=0\n", " line 2: a prepare line without all of its fields"},
      {"bad number", HEADER + "write t=1 pipe=0 asked=2x moved=2 data=0300\n", " line 2: a bad value for asked"},
      {"moved below -1", HEADER + "read t=1 pipe=1 asked=4 moved=-2 data=\n", " line 2: a bad value for moved"},
      {"odd hex", HEADER + "write t=1 pipe=0 asked=2 moved=2 data=030\n", " line 2: a bad value for data"},
      {"write lacks bytes", HEADER + "write t=1 pipe=0 asked=3 moved=3 data=0300\n",
       " line 2: the write should carry 3 bytes of data"},
      {"short read carries what arrived", HEADER + "read t=1 pipe=1 asked=4 moved=2 result=short data=00000000\n",
       " line 2: the read should carry 2 bytes of data"},
      {"summarised", HEADER + SETUP + "read t=9 pipe=1 asked=4096 moved=4096 head=00 tail=00 crc32=00000000\n",
       " line 9: the 4096 bytes of this read are summarised (head, tail and CRC32 only); --replay needs every byte"},
      {"line after the end", HEADER + "end t=1 status=0 failure=none\nopen t=2 pipe=0\n",
       " line 3: a line after the end line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("trace.txt");
    write_text(path, c.text);
    std::string error;
    EXPECT_FALSE(sim::trace_reader_open(path, &error));
    // rfind with position 0 looks at the start alone, so the message has to begin with the path
    // and this text.
    EXPECT_EQ(error.rfind(path + c.message_part, 0), 0u) << error;
    sim::trace_reader_close();
  }
}

// The longest line a trace holds is a transfer of the most bytes one frame
// carries: it is read; a line longer than that is refused, not read on
// without bound (as from /dev/zero, which never ends a line).
TEST(SimReplay, LineLongerThanAnyTraceHoldsIsRefused) {
  TempDir dir;
  // 262140 bytes are 65535 words of 4 bytes, written as 524280 hex digits. The numeric fields are
  // wide as well: t and took hold the largest unsigned 64-bit value.
  const std::string longest = "write t=18446744073709551615 took=18446744073709551615 pipe=255 asked=262140 "
                              "moved=262140 result=ok data=" + std::string(2 * 262140, 'a');
  const std::string path = dir.file("trace.txt");
  std::string error;
  write_text(path, HEADER + longest + "\n");
  EXPECT_TRUE(sim::trace_reader_open(path, &error)) << error.substr(0, 200);
  sim::trace_reader_close();
  // The spaces and the additional field carry the line past the reader's limit, though its data is
  // no longer than before.
  write_text(path, HEADER + longest + std::string(1024, ' ') + "x=1\n");
  EXPECT_FALSE(sim::trace_reader_open(path, &error));
  EXPECT_EQ(error.rfind(path + " line 2: a line longer than any a trace holds", 0), 0u) << error.substr(0, 200);
  sim::trace_reader_close();
  EXPECT_FALSE(sim::trace_reader_open("/dev/zero", &error));
  EXPECT_EQ(error.rfind("/dev/zero line 1: a line longer than any a trace holds", 0), 0u) << error.substr(0, 200);
  sim::trace_reader_close();
}

TEST(SimReplay, TakesUnknownKeysAndWindowsLineEnds) {
  TempDir dir;
  // One unknown key stands in the header, with a space inside its quotes, and another between
  // known fields. The carriage return has to be dropped, or it would count as part of the last
  // value, here the hex data.
  write_text(dir.file("trace.txt"), "wrenlo-trace format=1 extra=\"x y\"\r\nwrite t=1 pipe=0 asked=2 moved=2 later=7 "
                                    "data=0a0B\r\nend t=2 status=0 failure=none\r\n");
  std::string error;
  ASSERT_TRUE(sim::trace_reader_open(dir.file("trace.txt"), &error)) << error;
  // Peeking leaves the operation in place and trace_take moves on; once the end line is taken,
  // peeking gives null.
  const sim::TraceOp* op = sim::trace_peek();
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->kind, sim::TRACE_WRITE);
  EXPECT_EQ(op->line, 2u);
  std::uint8_t bytes[2];
  sim::trace_decode(*op, bytes);
  EXPECT_EQ(bytes[0], 0x0A);
  EXPECT_EQ(bytes[1], 0x0B);
  sim::trace_take();
  op = sim::trace_peek();
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->kind, sim::TRACE_END);
  sim::trace_take();
  EXPECT_EQ(sim::trace_peek(), nullptr);
  sim::trace_reader_close();
}

// The boot's first exchange as a trace holds it: a read of REG_BOOT answered
// by its reply and a stale word for the bare read that follows; then a
// write whose reply never came (the cable was unplugged).
class SimReplay : public SimTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SimReplay, AnswersAsRecordedThenLosesTheCable) {
  const bool push = GetParam();
  write_text(dir.file("trace.txt"), HEADER + SETUP +
                                        "write t=8 took=1 pipe=0 asked=2 moved=2 result=ok data=0302\n"
                                        "read t=9 took=1 pipe=1 asked=4 moved=4 result=ok data=00000000\n"
                                        "read t=10 took=1 pipe=1 asked=4 moved=4 result=ok data=01001e5a\n"
                                        "write t=11 took=1 pipe=0 asked=2 moved=2 result=ok data=0300\n"
                                        "read t=12 took=1 pipe=1 asked=4 moved=-1 result=failed data=\n"
                                        "end t=13 status=255 failure=link_failed\n");
  std::vector<std::string> options = {"--once", "--replay", dir.file("trace.txt"), "--transcript", dir.file("t.txt")};
  if (push) options.push_back("--push");
  start(options);
  connect(push);
  EXPECT_EQ(client.read_register(2), 0u);
  Bytes stale;
  ASSERT_TRUE(client.read(1, 4, &stale));
  EXPECT_EQ(get_le32(stale), 0x5A1E0001u);
  EXPECT_EQ(client.write(0, {0x03, 0x00}), 2);
  Bytes reply;
  // The trace has moved=-1 here, so the simulator hangs up in place of an answer. It still ends
  // with 0, because the loss was recorded; the status=255 of the end line does not become its exit
  // status.
  EXPECT_FALSE(client.read(1, 4, &reply));
  EXPECT_TRUE(client.peer_closed());
  EXPECT_EQ(sim->wait_exit(), 0) << sim->error_output();
  const Bytes bytes = read_file_bytes(dir.file("t.txt"));
  const std::string transcript(bytes.begin(), bytes.end());
  // In push mode both recorded reads follow write frame 7 unasked, as D lines, and the hang-up
  // comes after write frame 8. In pull mode the reads are host frames of their own, so the second
  // write is frame 10 and the failing read frame 11.
  if (push) {
    EXPECT_NE(transcript.find("c1 f7 < W 2\nc1 f7 < D 1 4 00000000\nc1 f7 < D 1 4 01001e5a\n"), std::string::npos)
        << transcript;
    EXPECT_NE(transcript.find("c1 f8 < W 2\nc1 -- closed: the trace records the read after this write as failed"),
              std::string::npos)
        << transcript;
  } else {
    EXPECT_NE(transcript.find("c1 f9 < R 4 01001e5a\nc1 f10 > W 0 2 0300\nc1 f10 < W 2\nc1 f11 > R 1 4\n"
                              "c1 -- closed: the trace records this read as failed"),
              std::string::npos)
        << transcript;
  }
}

INSTANTIATE_TEST_SUITE_P(PullAndPush, SimReplay, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Push" : "Pull"; });

// A host whose frame differs from the trace's next operation in any field
// the trace recorded breaks the replay: a violation naming that line, and
// the simulator ends with 1.
TEST(SimReplay, AHostFrameThatDiffersNamesTheTraceLine) {
  TempDir dir;
  const Bytes other_code = le32(0x220009);
  struct Case {
    const char* what;
    std::function<void(VcableClient&)> host;
    std::string violation;
  };
  const Case cases[] = {
      {"an open of another pipe", [](VcableClient& host) { host.send_raw({'O', 2}); },
       "trace line 3: the trace has the opening of pipe 0; the host sent the opening of pipe 2"},
      {"a prepare with another code",
       [&](VcableClient& host) {
         host.send_raw({'O', 0});
         host.send_raw({'P', 0, other_code[0], other_code[1], other_code[2], other_code[3]});
       },
       "trace line 4: the trace has the preparation of pipe 0; the host sent the preparation of pipe 0"},
      {"a read of another length",
       [](VcableClient& host) {
         host.open_pipes();
         EXPECT_EQ(host.write(0, {0x03, 0x02}), 2);
         Bytes reply;
         host.read(1, 8, &reply);
       },
       "trace line 10: the trace has a read of 4 bytes on pipe 1; the host sent a read of 8 bytes on pipe 1"},
  };
  write_text(dir.file("trace.txt"), HEADER + SETUP +
                                        "write t=8 took=1 pipe=0 asked=2 moved=2 result=ok data=0302\n"
                                        "read t=9 took=1 pipe=1 asked=4 moved=4 result=ok data=00000000\n"
                                        "end t=10 status=0 failure=none\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimProcess sim({"--once", "--replay", dir.file("trace.txt")});
    ASSERT_TRUE(sim.started()) << sim.error_output();
    VcableClient host;
    // connect_unix alone sends no open or prepare frames, which leaves the host's first frame to
    // the case.
    ASSERT_TRUE(host.connect_unix(sim.socket_path()));
    c.host(host);
    EXPECT_TRUE(host.peer_closed());
    host.close_connection();
    EXPECT_EQ(sim.wait_exit(), 1);
    EXPECT_NE(sim.error_output().find("violation: " + c.violation + "\n"), std::string::npos) << sim.error_output();
  }
}

TEST(SimReplay, TakeNoModelOfTheCable) {
  TempDir dir;
  write_text(dir.file("trace.txt"), HEADER);
  for (const char* option : {"--rom", "--script", "--close-after-frame"}) {
    SCOPED_TRACE(option);
    const ProcessResult result =
        run_process(sim_binary(), {"--socket", dir.file("s"), "--replay", dir.file("trace.txt"), option, "1"});
    // Status 2 marks refused options, apart from the 1 of a violation.
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.err.rfind(std::string("wrenlo-sim: --replay answers from the trace alone; it takes no ") + option +
                                   "\n",
                               0),
              0u)
        << result.err;
  }
}

}  // namespace
