// Faults only a USB bus has, made by usb-bridge in the middle of a flash
// ROM read on the libusb backend: each ends as a user expects. A stall, an
// unplugged cable, a zero-length packet: the link-failure message, status
// 255 and the previous dump untouched. Replies cut into short packets: the
// backend gathers them and the run is the virtual cable's, frame for frame.
// A URB that never completes: Ctrl-C still leaves the previous dump and no
// temporary file.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cable_rig.h"
#include "cartridge_bench.h"

namespace {

constexpr unsigned ROM_SIZE = 0x40000;  // a whole read is 64 data URBs on pipe 1 after about 15 replies

class UsbFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason = usb_runs_unavailable();
    if (!reason.empty()) GTEST_SKIP() << reason;
  }

  // A rig with the simulator on a ROM and an older dump in place.
  static void prepare(CableRig& rig) {
    write_file_bytes(rig.file("rom.bin"), pattern_of(ROM_SIZE, 21));
    write_file_bytes(rig.file("dump.bin"), pattern_of(1000, 22));
    ASSERT_TRUE(rig.start_sim({"--rom", "@rom.bin"})) << rig.sim_errors();
  }
};

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(UsbFaults, LinkFailures) {
  struct Case {
    const char* what;
    const char* fault;
  } const cases[] = {
      {"a stall on a data read", "stall:1:30"},
      {"a stall on a command", "stall:0:30"},
      {"the cable unplugged during a data read", "nodev:1:30"},
      {"the cable unplugged during a command", "nodev:0:30"},
      {"a zero-length packet for a data read", "zlp:1:30"},
      {"a zero-length packet for a register reply", "zlp:1:2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CableRig usb(CableKind::Usb);
    prepare(usb);
    const std::vector<std::string> files_before = list_directory(usb.path());
    ProcessResult result = usb.run({"fr", "dump.bin"}, {"--fault", c.fault});
    EXPECT_TRUE(ends_with(without_mid_command(result.out), LINK_FAILED_TEXT)) << result.out;
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file_bytes(usb.file("dump.bin")), pattern_of(1000, 22));
    EXPECT_EQ(list_directory(usb.path()), files_before);
    EXPECT_NE(usb.bridge_log().find("fault "), std::string::npos) << usb.bridge_log();
    usb.stop_sim();
  }
}

// Every register reply and every data block cut into short pieces is still
// one read for the simulator: the same frames as over the virtual cable.
TEST_F(UsbFaults, RepliesInShortPacketsAreGathered) {
  CableRig virtual_cable(CableKind::Virtual);
  CableRig usb(CableKind::Usb);
  prepare(virtual_cable);
  prepare(usb);
  ProcessResult expected = virtual_cable.run({"fr", "dump.bin"});
  ProcessResult actual =
      usb.run({"fr", "dump.bin"}, {"--fault", "split:1:1", "--fault", "split:1:3", "--fault", "split:1:30",
                                   "--fault", "split:1:79"});
  ASSERT_EQ(expected.exit_status, 0) << expected.out;
  EXPECT_EQ(actual.out, expected.out);
  EXPECT_EQ(actual.exit_status, 0);
  EXPECT_EQ(read_file_bytes(usb.file("dump.bin")), pattern_of(ROM_SIZE, 21));
  EXPECT_EQ(virtual_cable.stop_sim(), 0);
  EXPECT_EQ(usb.stop_sim(), 0) << usb.sim_errors();
  EXPECT_TRUE(same_transcripts(virtual_cable, usb));
  // The last data block (URB 79 of pipe 1) was cut too, so all four faults were made.
  std::string log = usb.bridge_log();
  std::size_t splits = 0;
  for (std::size_t at = log.find("fault split"); at != std::string::npos; at = log.find("fault split", at + 1)) ++splits;
  EXPECT_EQ(splits, 4u) << log;
}

TEST_F(UsbFaults, InterruptedWhileATransferNeverCompletes) {
  CableRig usb(CableKind::Usb);
  prepare(usb);
  const std::vector<std::string> files_before = list_directory(usb.path());
  std::unique_ptr<RunningProcess> run = usb.start({"fr", "dump.bin"}, {"--fault", "hang:0:30"});
  // Once the tool reaps in vain, it is waiting on that URB: press Ctrl-C.
  ASSERT_TRUE(usb.wait_for_bridge_note("waiting on a URB that never completes")) << usb.bridge_log();
  // The read so far sits in a temporary file beside the dump.
  EXPECT_EQ(list_directory(usb.path()).size(), files_before.size() + 1);
  // The first Ctrl-C waits for a safe point the hung transfer never
  // reaches; a second ends the run at once.
  ProcessResult result = run->stop_insisting(SIGINT);
  // A Ctrl-C is never a broken cable.
  EXPECT_EQ(result.out.find(LINK_FAILED_TEXT), std::string::npos) << result.out << result.err;
  EXPECT_EQ(result.signal_number, SIGINT);
  EXPECT_FALSE(result.guard_expired);
  EXPECT_EQ(read_file_bytes(usb.file("dump.bin")), pattern_of(1000, 22));
  EXPECT_EQ(list_directory(usb.path()), files_before);
  usb.stop_sim();  // it reports the host hanging up in the middle of the read, as it should
}

}  // namespace
