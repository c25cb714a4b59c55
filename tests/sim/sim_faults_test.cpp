// Fault injection: the simulator closes the connection or answers short
// where a test asks, so the host's handling of a broken link can be tested.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "sim_fixture.h"

namespace {

// Starts the simulator with a fault option, talks to it as a host would, and checks what the
// client sees and which exit status follows. An injected fault is not a violation: the process
// still exits with 0 as long as the host stops after it. Faults are placed by counting, frames for
// --close-after-frame and answers of one kind for the short ones, so an extra exchange before the
// fault moves it. The last test pins down the transcript, where the same frame numbers can be read
// off.
struct FaultCase {
  const char* name;
  std::vector<std::string> options;
  bool push;
};

// Serves both TEST_P and TEST_F; GetParam() may be called only in the TEST_P, since the TEST_F
// tests have no parameter.
class SimFaults : public SimTest, public ::testing::WithParamInterface<FaultCase> {};

// Frames 1 to 6 open the pipes; frame 7 is the W of the first register
// read, frame 8 its R.
TEST_P(SimFaults, StrikesTheChosenFrame) {
  const FaultCase c = GetParam();
  std::vector<std::string> options = c.options;
  options.insert(options.end(), {"--once", "--loader-resident"});
  if (c.push) options.push_back("--push");
  start(options);
  connect(c.push);
  EXPECT_EQ(client.read_register(1), 0x12345678u);  // frames 7 and 8 (7 alone in push mode)
  EXPECT_FALSE(client.failed());
  Bytes message = {0x03, 0x03};
  // The second W of the connection, which is why the short-write cases use 2. Push mode has no R
  // frame before it, so its close case names frame 8 instead of 9.
  std::int64_t taken = client.write(0, message);  // frame 8 or 9: the read of REG_BACKUP_TYPE
  Bytes reply;
  // The read is tried only if both bytes were taken; after a short write a correct host sends
  // nothing more.
  bool delivered = taken == 2 && client.read(1, 4, &reply);
  std::string name = c.name;
  if (name == "close") {
    EXPECT_EQ(taken, -1);
  } else if (name == "short write") {
    // Half of the two bytes sent.
    EXPECT_EQ(taken, 1);
  } else {
    EXPECT_TRUE(delivered);
    EXPECT_EQ(reply.size(), 2u);  // half of the four bytes
  }
  client.close_connection();  // the host ends its run at once
  EXPECT_EQ(sim->wait_exit(), 0) << sim->error_output();
}

INSTANTIATE_TEST_SUITE_P(Cases, SimFaults,
                         ::testing::Values(FaultCase{"close", {"--close-after-frame", "9"}, false},
                                           FaultCase{"close", {"--close-after-frame", "8"}, true},
                                           FaultCase{"short write", {"--short-write", "2"}, false},
                                           FaultCase{"short write", {"--short-write", "2"}, true},
                                           FaultCase{"short read", {"--short-read", "2"}, false},
                                           FaultCase{"short read", {"--short-read", "2"}, true}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           std::string name = info.param.name;
                           // Test names may not contain spaces. The suffix below keeps them
                           // unique, as each fault appears once per mode: "short write" becomes
                           // short_write_push and short_write_pull.
                           for (char& ch : name) ch = ch == ' ' ? '_' : ch;
                           return name + (info.param.push ? "_push" : "_pull");
                         });

TEST_F(SimFaults, HostThatGoesOnAfterAShortAnswerIsReported) {
  start({"--once", "--loader-resident", "--short-write", "1"});
  connect();
  EXPECT_EQ(client.write(0, {0x03, 0x01}), 1);
  client.write(0, {0x03, 0x01});  // a correct host would have ended its run
  EXPECT_EQ(sim->wait_exit(), 1);
  EXPECT_NE(sim->error_output().find("after a short answer"), std::string::npos) << sim->error_output();
}

TEST_F(SimFaults, FaultsCanBeLimitedToOneConnection) {
  // Frame 7 is the first one after the six setup frames, so the second host fails on its very
  // first register read. The third run shows that the simulator keeps serving afterwards.
  start({"--loader-resident", "--close-after-frame", "7", "--fault-connection", "2"});
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    VcableClient host;
    connect(host);
    std::uint32_t value = host.read_register(1);
    EXPECT_EQ(host.failed(), run == 2);
    // After a failed read the value means nothing, so it is checked only on the other connections.
    if (run != 2) {
      EXPECT_EQ(value, 0x12345678u);
    }
  }
  EXPECT_EQ(sim->stop(), 0) << sim->error_output();
}

// The simulator's state letter in /proc ('T' once it has stopped itself).
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t end = line.rfind(')');
  return end != std::string::npos && end + 2 < line.size() ? line[end + 2] : '?';
}

// --stop-on-write: the chosen W frame waits, unanswered, while the
// simulator is stopped, and is answered as usual once it goes on; in push
// mode too, where the W frames are counted alike.
TEST_F(SimFaults, StopsItselfOnTheChosenWrite) {
  for (bool push : {false, true}) {
    SCOPED_TRACE(push ? "push" : "pull");
    std::vector<std::string> options = {"--once", "--loader-resident", "--stop-on-write", "2"};
    if (push) options.push_back("--push");
    start(options);
    VcableClient peer;
    connect(peer, push);
    EXPECT_EQ(peer.read_register(1), 0x12345678u);  // the first W, answered
    std::atomic<bool> answered{false};
    std::int64_t taken = 0;
    std::thread host([&] {
      taken = peer.write(0, {0x03, 0x03});  // the second W
      answered = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (process_state(sim->pid()) != 'T' && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(process_state(sim->pid()), 'T');
    EXPECT_FALSE(answered);
    kill(sim->pid(), SIGCONT);
    host.join();
    EXPECT_EQ(taken, 2);
    Bytes reply;
    EXPECT_TRUE(peer.read(1, 4, &reply));
    peer.close_connection();
    EXPECT_EQ(sim->wait_exit(), 0) << sim->error_output();
    EXPECT_NE(sim->error_output().find("stopped on W frame"), std::string::npos) << sim->error_output();
  }
}

TEST_F(SimFaults, TranscriptRecordsEveryFrameBothWays) {
  start({"--once", "--loader-resident", "--transcript", dir.file("t.txt")});
  connect();
  client.read_register(1);
  // Produces frames 9 to 11: the 18-byte command, a request for one word, and the read that
  // collects it.
  client.loader_command(0xFFFF0021, 0, 0, 1);
  client.close_connection();
  EXPECT_EQ(sim->wait_exit(), 0) << sim->error_output();
  Bytes bytes = read_file_bytes(dir.file("t.txt"));
  std::string transcript(bytes.begin(), bytes.end());
  // Setup frames have no answer line. Data appears in wire order, so 0x12345678 is written
  // 78563412.
  EXPECT_EQ(transcript,
            "c1 -- connected\n"
            "c1 f1 > O 0\n"
            "c1 f2 > P 0 0x220008\n"
            "c1 f3 > O 2\n"
            "c1 f4 > P 2 0x220008\n"
            "c1 f5 > O 1\n"
            "c1 f6 > P 1 0x220008\n"
            "c1 f7 > W 0 2 0301\n"
            "c1 f7 < W 2\n"
            "c1 f8 > R 1 4\n"
            "c1 f8 < R 4 78563412\n"
            "c1 f9 > W 0 18 00042100ffff000000000000000000000000\n"
            "c1 f9 < W 18\n"
            "c1 f10 > W 0 3 010100\n"
            "c1 f10 < W 3\n"
            "c1 f11 > R 1 4\n"
            "c1 f11 < R 4 00000000\n"
            "c1 -- closed by the host\n");
}

}  // namespace
