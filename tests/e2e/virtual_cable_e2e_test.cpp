// The first frames of a run on the virtual cable, the real binary against a
// scripted peer: the pipes opened in order, a link that breaks, and a cable
// served by another user.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cartridge_bench.h"
#include "ordinary_user.h"
#include "scripted_peer.h"
#include "sim_process.h"
#include "workspace.h"

namespace {

const std::string NO_CABLE = "Error can't found Tarrow USB !!.\n";

TEST(VirtualCable, PipesOpenedInOrderThenUnplugged) {
  Workspace work;
  write_file_bytes(work.dir.file("GAME.GBA"), {1, 2, 3, 4});
  const std::string socket = work.dir.file("cable.sock");
  // The cable is unplugged at the first transfer.
  ScriptedPeer peer(socket, [](const PeerFrame&) { return PeerAnswer{true, 0, {}}; });
  ProcessResult result = run_wrenlo({"game.gba"}, work.options(socket));
  std::vector<PeerFrame> frames = peer.finish();
  EXPECT_EQ(describe(frames), (std::vector<std::string>{"O0", "P0", "O2", "P2", "O1", "P1", "W0:2"}));
  for (int i : {1, 3, 5}) EXPECT_EQ(frames[static_cast<std::size_t>(i)].value, 0x220008u);
  EXPECT_EQ(result.out, BANNER_LINE + LINK_FAILED_TEXT);
  EXPECT_EQ(result.exit_status, 255);
}

TEST(VirtualCable, ShortWriteEndsTheRun) {
  Workspace work;
  write_file_bytes(work.dir.file("GAME.GBA"), {1, 2, 3, 4});
  const std::string socket = work.dir.file("cable.sock");
  ScriptedPeer peer(socket, [](const PeerFrame& frame) { return PeerAnswer{false, frame.value - 1, {}}; });
  ProcessResult result = run_wrenlo({"game.gba"}, work.options(socket));
  EXPECT_EQ(describe(peer.finish()).back(), "W0:2");  // nothing follows the short write
  EXPECT_EQ(result.out, BANNER_LINE + LINK_FAILED_TEXT);
  EXPECT_EQ(result.exit_status, 255);
}

// A virtual cable served by another user is refused before a single frame
// is sent, whichever of the two is root: that user's cable would see every
// file that crosses it. The simulator and the tool run as two users, one of
// them ordinary, so this needs root. The ordinary user may reach the
// socket (mode 0666), so only the owner check can refuse it.
TEST(VirtualCable, AnotherUsersCableIsRefused) {
  if (!running_as_root()) GTEST_SKIP() << "needs root, to run the cable and the tool as two different users";
  if (const std::string why = ordinary_user_unavailable(); !why.empty()) GTEST_SKIP() << why;
  const uid_t ordinary = ordinary_user().uid;
  struct Case {
    const char* what;
    SimUser served_by;
    uid_t server, client;
  };
  const Case cases[] = {{"served by an ordinary user, used by root", SimUser::ordinary, ordinary, 0},
                        {"served by root, used by an ordinary user", SimUser::caller, 0, ordinary}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace work;
    write_file_bytes(work.dir.file("GAME.GBA"), {1, 2, 3, 4});
    ASSERT_TRUE(hand_over(work.dir.path()));
    SimProcess sim({"--once", "--transcript", work.dir.file("transcript.txt")}, "", 30, c.served_by);
    ASSERT_TRUE(sim.started()) << sim.error_output();
    ProcessResult result;
    if (c.served_by == SimUser::ordinary) {
      result = run_wrenlo({"game.gba"}, work.options(sim.socket_path()));
    } else {
      ASSERT_TRUE(open_to_ordinary_user(sim.socket_path()));
      result = run_as_ordinary_user(wrenlo_binary(), {"game.gba"}, work.options(sim.socket_path()));
    }
    EXPECT_EQ(result.out, BANNER_LINE + NO_CABLE);
    EXPECT_EQ(result.err, "wrenlo: the virtual cable WRENLO_CABLE=" + sim.socket_path() + " is served by another user (uid " +
                              std::to_string(c.server) + "), not by you (uid " + std::to_string(c.client) +
                              "); refused\n" + DOCTOR_HINT_LINE);
    EXPECT_EQ(result.exit_status, 255);
    // The host hung up without a frame.
    EXPECT_EQ(sim.wait_exit(), 0) << sim.error_output();
    const std::vector<TranscriptFrame> frames = parse_transcript(work.dir.file("transcript.txt"));
    EXPECT_EQ(std::count_if(frames.begin(), frames.end(), [](const TranscriptFrame& f) { return f.from_host; }), 0);
  }
}

}  // namespace
