// The first frames of a run on the virtual cable, the real binary against a
// scripted peer: the pipes opened in order, a link that breaks, and a cable
// served by another user.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "cartridge_bench.h"
#include "scripted_peer.h"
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
// is sent: it would see every file that crosses it. The peer is a child
// that drops to the user "nobody" before it listens (the credentials a
// socket reports are the listener's at listen()), so this needs root.
TEST(VirtualCable, AnotherUsersCableIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to serve a socket as another user";
  Workspace work;
  write_file_bytes(work.dir.file("GAME.GBA"), {1, 2, 3, 4});
  const std::string socket_path = work.dir.file("cable.sock");
  const uid_t nobody = 65534;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || setgid(nobody) != 0 ||
        setuid(nobody) != 0 || listen(listener, 1) != 0) {
      _exit(2);
    }
    if (write(ready[1], "r", 1) != 1) _exit(2);
    const int connection = accept(listener, nullptr, nullptr);
    char byte;
    // 0: the host hung up without sending anything.
    _exit(connection >= 0 && read(connection, &byte, 1) == 0 ? 0 : 1);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the peer did not start";
  close(ready[0]);

  ProcessResult result = run_wrenlo({"game.gba"}, work.options(socket_path));
  int status = -1;
  // The peer ends when the host hangs up; a guard, not a timing check.
  for (int tries = 0; tries < 1000 && waitpid(child, &status, WNOHANG) == 0; ++tries) usleep(10000);
  if (!WIFEXITED(status)) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  EXPECT_EQ(result.out, BANNER_LINE + NO_CABLE);
  EXPECT_EQ(result.err, "wrenlo: the virtual cable WRENLO_CABLE=" + socket_path +
                            " is served by another user (uid 65534), not by you (uid 0); refused\n");
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the host sent frames to another user's cable";
}

}  // namespace
