// The cable not found, against a USB device that is there: the faked
// cable with other IDs, at another place, claimed by another program, of
// the wrong shape, or on a node this user may not open. Standard output
// and status are those of any run that finds no cable (a virtual cable
// nobody listens on); standard error names the situation, with the device
// ready to paste into WRENLO_USB; the simulator never hears from the tool.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "cable_rig.h"

namespace {

class UsbDeviceNotFound : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason = usb_runs_unavailable();
    if (!reason.empty()) GTEST_SKIP() << reason;
  }
};

TEST_F(UsbDeviceNotFound, EachSituationIsNamed) {
  CableRig nowhere(CableKind::Virtual);
  ProcessResult no_cable = nowhere.run({"fe"}, {}, {{"WRENLO_CABLE", nowhere.file("nobody-listens.sock")}});
  ASSERT_EQ(no_cable.exit_status, 255);

  struct Case {
    const char* what;
    std::vector<std::string> bridge_options;
    const char* setting;  // WRENLO_USB; nullptr: the device's own IDs
    const char* says;     // what standard error must name (docs/usb.md lists these beginnings)
  } const cases[] = {
      {"other IDs", {}, "ffff:c0df", "wrenlo: no USB device ffff:c0df is attached"},
      {"another place", {"--place", "3.17"}, "ffff:c0de@3.18",
       "wrenlo: no USB device ffff:c0de at bus 3 address 18 is attached"},
      {"interface busy", {"--busy"}, nullptr, "wrenlo: USB device ffff:c0de@1.5 is in use"},
      {"wrong shape", {"--shape", "two-endpoints"}, nullptr,
       "wrenlo: USB device ffff:c0de@1.5 does not look like the cable"},
      {"no permission", {"--no-permission"}, nullptr,
       "wrenlo: USB device ffff:c0de@1.5 is attached but this user may not open it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CableRig usb(CableKind::Usb);
    ASSERT_TRUE(usb.start_sim({})) << usb.sim_errors();
    // Run as root, usb-bridge --no-permission runs the tool as another user,
    // who must still reach the loader files.
    ASSERT_EQ(chmod(usb.path().c_str(), 0755), 0);
    std::vector<std::pair<std::string, std::string>> environment;
    if (c.setting != nullptr) environment.push_back({"WRENLO_USB", c.setting});
    ProcessResult result = usb.run({"fe"}, c.bridge_options, environment);
    EXPECT_EQ(result.out, no_cable.out);
    EXPECT_EQ(result.exit_status, no_cable.exit_status);
    EXPECT_EQ(result.err.rfind(c.says, 0), 0u) << result.err;
    // One line, then the one that points at the doctor.
    EXPECT_EQ(result.err.substr(result.err.find('\n') + 1), DOCTOR_HINT_LINE) << result.err;
    EXPECT_EQ(usb.stop_sim(), 0);
    EXPECT_TRUE(usb.transcript().empty());
  }
}

// The control: the same device named by its place, as lsusb writes it, is found.
TEST_F(UsbDeviceNotFound, ItsPlaceFindsIt) {
  CableRig usb(CableKind::Usb);
  write_file_bytes(usb.file("rom.bin"), pattern_of(0x20000, 31));
  ASSERT_TRUE(usb.start_sim({"--rom", "@rom.bin"})) << usb.sim_errors();
  ProcessResult result = usb.run({"fe"}, {"--place", "3.17"}, {{"WRENLO_USB", "FFFF:C0DE@003.017"}});
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  EXPECT_EQ(read_file_bytes(usb.file("rom.bin")), ByteVector(0x20000, 0xFF));
  EXPECT_EQ(usb.stop_sim(), 0) << usb.sim_errors();
}

}  // namespace
