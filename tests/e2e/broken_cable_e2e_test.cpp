// Cables that misbehave in ways the simulator does not play: one that stops
// answering, so the user interrupts the run, and one that claims to have
// moved more bytes than it was asked for.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cartridge_bench.h"
#include "scripted_peer.h"
#include "temp_dir.h"
#include "tool_process.h"

namespace {

const std::string BANNER = "*********** TARROW USB CONSOLE TOOL Ver 3.54 + RTC ************\n";
const std::string LINK_FAILED = "\nError the link to the cable failed; the operation did not complete.\n";

struct Workspace {
  Workspace() {
    make_dirs(dir.file("root/agb/devkitadv/wramloader"));
    make_dirs(dir.file("root/agb/devkitadv/fwbulib_hs"));
    write_file_bytes(dir.file("root/agb/devkitadv/wramloader/fwlib.bin"), {1, 2, 3});
    write_file_bytes(dir.file("root/agb/devkitadv/fwbulib_hs/fwlib.bin"), {4, 5, 6});
    write_file_bytes(dir.file("GAME.GBA"), {1, 2, 3, 4});
  }
  ProcessOptions options() const {
    ProcessOptions result;
    result.working_directory = dir.path();
    result.environment = {{"WRENLO_ROOT", dir.file("root")}, {"WRENLO_CABLE", socket()}};
    result.guard_seconds = 20;
    return result;
  }
  std::string socket() const { return dir.file("cable.sock"); }
  TempDir dir;
};

// Takes the connection and reads whatever the host sends, but never answers:
// the host is left waiting for its first answer.
class SilentCable {
 public:
  explicit SilentCable(const std::string& path) : path_(path) {
    listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 1) != 0) {
      close(listener_);
      listener_ = -1;
      return;
    }
    thread_ = std::thread([this] {
      const int peer = accept(listener_, nullptr, nullptr);
      if (peer < 0) return;
      char buffer[256];
      for (ssize_t got; (got = recv(peer, buffer, sizeof buffer, 0)) > 0;) received_ += static_cast<std::size_t>(got);
      close(peer);
    });
  }
  ~SilentCable() {
    if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
    unlink(path_.c_str());
  }
  bool listening() const { return listener_ >= 0; }
  // Waits until the host has sent at least `bytes` bytes.
  bool wait_for(std::size_t bytes, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (received_ < bytes) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  std::string path_;
  int listener_ = -1;
  std::thread thread_;
  std::atomic<std::size_t> received_{0};
};

// A read command waits on a cable that has stopped answering; the user
// interrupts it, and again (the first request waits for a safe point that
// the wait never reaches). The temporary output goes, the previous output
// file (or its absence) stays, and the tool dies of the signal it was sent.
TEST(BrokenCable, InterruptedWhileWaitingKeepsThePreviousOutput) {
  const std::vector<unsigned char> previous = {9, 8, 7};
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    for (const char* command : {"fr", "sr"}) {
      for (bool had_output : {true, false}) {
        SCOPED_TRACE(std::string(command) + " signal " + std::to_string(signal_number) +
                     (had_output ? " with a previous output file" : " with none"));
        Workspace work;
        if (had_output) write_file_bytes(work.dir.file("dump.bin"), previous);
        SilentCable cable(work.socket());
        ASSERT_TRUE(cable.listening());
        const std::vector<std::string> before = list_directory(work.dir.path());

        RunningProcess tool(wrenlo_binary(), {command, "dump.bin"}, work.options());
        // The pipes' O and P frames (24 bytes) and the first register read
        // (8 bytes): the tool now waits for the answer.
        ASSERT_TRUE(cable.wait_for(32, 20)) << "the tool never reached the cable";
        ProcessResult result = tool.stop_insisting(signal_number);

        EXPECT_FALSE(result.guard_expired);
        EXPECT_EQ(result.signal_number, signal_number);
        EXPECT_EQ(file_exists(work.dir.file("dump.bin")), had_output);
        if (had_output) {
          EXPECT_EQ(read_file_bytes(work.dir.file("dump.bin")), previous);
        }
        EXPECT_EQ(list_directory(work.dir.path()), before) << "a temporary file was left behind";
      }
    }
  }
}

// An answer that claims more bytes than the host wrote or asked for, or
// brings more data than its count announces, is a cable out of step: the
// run ends at once with the link-failure message, never reading past the
// buffer or waiting for bytes that will not come. The peer sends an
// answer's count, data and extra bytes in one write, so they are all there
// when the host reads. The answer with extra data is that of a flash read's
// chunk, which the host reads into its transfer buffer: were the extra
// bytes taken for data, the host would wait for bytes that never come (a
// small buffer high on the stack would instead make the wait fail at once,
// as if the fault had been seen).
TEST(BrokenCable, AnswerClaimingMoreThanAskedEndsTheRun) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    char inflated;  // the frame type whose answer claims too much
    std::uint32_t length;  // and the length of that frame
    const char* last_frame;
    bool data_past_count;  // a read answer: count 2 below the length asked, data of the whole length
    std::string printed;   // between the banner and the failure
  };
  const Case cases[] = {{"write", {"game.gba"}, 'W', 2, "W0:2", false, ""},
                        {"read", {"game.gba"}, 'R', 4, "R1:4", false, ""},
                        {"read with more data than announced", {"fr", "dump.bin", "0", "0x1000"}, 'R', 0x1000,
                         "R1:4096", true, "FLASH ROM SIZE=0x10000\n0x1000 bytes reading.\n"}};
  const std::vector<std::uint32_t> resident = resident_replies(0x10000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace work;
    std::size_t next = 0;
    ScriptedPeer peer(work.socket(), [&](const PeerFrame& frame) {
      PeerAnswer answer = answer_with_words(frame, resident, next);
      if (frame.type == c.inflated && frame.value == c.length && c.data_past_count) {
        answer.count = frame.value - 2;
        answer.extra = 2;
      } else if (frame.type == c.inflated && frame.value == c.length) {
        answer.count = frame.value + 4;
      }
      return answer;
    });
    ProcessResult result = run_wrenlo(c.args, work.options());
    const std::vector<std::string> frames = describe(peer.finish());
    EXPECT_FALSE(result.guard_expired) << "the host waited for bytes that will not come";
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), c.last_frame);  // nothing follows
    // Whether the power-cycle line follows is the fault matrix's to check,
    // against the simulator's own view of the loader.
    EXPECT_EQ(without_mid_command(result.out), BANNER + c.printed + LINK_FAILED);
    EXPECT_EQ(result.exit_status, 255);
  }
}

// --timeout bounds a program run even while it waits on a cable that has
// stopped answering: the wait cannot be interrupted, so the run is ended
// from outside it, with the same message and status 124.
TEST(BrokenCable, TimeoutEndsARunWaitingOnASilentCable) {
  Workspace work;
  SilentCable cable(work.socket());
  ASSERT_TRUE(cable.listening());
  ProcessResult result = run_wrenlo({"--timeout", "1", "game.gba"}, work.options());
  EXPECT_FALSE(result.guard_expired);
  EXPECT_EQ(result.out, BANNER + "\nTimeout: the program was still running after 1 s (--timeout).\n");
  EXPECT_EQ(result.exit_status, 124);
  EXPECT_TRUE(cable.wait_for(32, 30)) << "the tool never reached the cable";
}

}  // namespace
