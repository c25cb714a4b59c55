// The real binary on the USB backend, with no cable to find: the
// not-found message on standard output, status 255, and one line on
// standard error that says what to do about it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temp_dir.h"
#include "tool_process.h"

namespace {

const std::string BANNER = "*********** TARROW USB CONSOLE TOOL Ver 3.54 + RTC ************\n";
const std::string NO_CABLE = "Error can't found Tarrow USB !!.\n";
// What a build without libusb says instead; these runs then say nothing
// about the libusb backend.
const std::string NO_USB_BUILD =
    "wrenlo was built without USB support; set WRENLO_CABLE to a virtual cable's socket.\n" + DOCTOR_HINT_LINE;

struct Case {
  const char* what;
  bool set;           // whether WRENLO_USB is in the environment at all
  std::string value;  // its value when set
  std::string err;    // standard error but its last line, which points at the doctor
};

ProcessResult run_fe(TempDir& dir, const Case& c) {
  ProcessOptions options;
  options.working_directory = dir.path();
  options.environment = {{"WRENLO_ROOT", dir.file("root")}};
  if (c.set) options.environment.push_back({"WRENLO_USB", c.value});
  // WRENLO_CABLE stays unset: the run goes to the USB backend.
  return run_wrenlo({"fe"}, options);
}

TEST(UsbCable, SettingMissingOrMalformed) {
  TempDir dir;
  make_dirs(dir.file("root/agb/devkitadv/wramloader"));
  make_dirs(dir.file("root/agb/devkitadv/fwbulib_hs"));
  write_file_bytes(dir.file("root/agb/devkitadv/wramloader/fwlib.bin"), {1, 2, 3});
  write_file_bytes(dir.file("root/agb/devkitadv/fwbulib_hs/fwlib.bin"), {4, 5, 6});

  const std::string FORM =
      "\" is not of the form vvvv:pppp or vvvv:pppp@bus.address (hexadecimal IDs, decimal bus and address, as "
      "lsusb shows them).\n";
  const Case cases[] = {
      {"unset", false, "",
       "wrenlo: WRENLO_USB is not set: set it to the cable's USB vendor and product IDs as lsusb shows them, e.g. "
       "WRENLO_USB=1234:abcd (see " WRENLO_SOURCE_DIR "/docs/usb.md).\n"},
      {"empty", true, "", "wrenlo: WRENLO_USB=\"" + FORM},
      {"not hexadecimal", true, "12:x", "wrenlo: WRENLO_USB=\"12:x" + FORM},
      {"bus out of range", true, "1234:abcd@300.1", "wrenlo: WRENLO_USB=\"1234:abcd@300.1" + FORM},
  };
  for (const Case& c : cases) {
    ProcessResult result = run_fe(dir, c);
    EXPECT_EQ(result.out, BANNER + NO_CABLE) << c.what;
    EXPECT_EQ(result.exit_status, 255) << c.what;
    if (result.err == NO_USB_BUILD) GTEST_SKIP() << "this build has no libusb backend";
    EXPECT_EQ(result.err, c.err + DOCTOR_HINT_LINE) << c.what;
  }
}

// A well-formed setting that names no attached device goes through libusb
// for real: it lists the machine's devices and finds none with vendor 0
// (an ID the USB-IF does not assign to anyone). Where libusb cannot reach the USB devices at
// all (no usbfs, as in some containers), it says so instead.
TEST(UsbCable, NoDeviceWithThoseIds) {
  TempDir dir;
  make_dirs(dir.file("root/agb/devkitadv/wramloader"));
  make_dirs(dir.file("root/agb/devkitadv/fwbulib_hs"));
  write_file_bytes(dir.file("root/agb/devkitadv/wramloader/fwlib.bin"), {1, 2, 3});
  write_file_bytes(dir.file("root/agb/devkitadv/fwbulib_hs/fwlib.bin"), {4, 5, 6});

  const Case cases[] = {
      {"any place", true, "0000:0001",
       "wrenlo: no USB device 0000:0001 is attached; plug the cable in, or correct WRENLO_USB if lsusb shows it "
       "with other IDs.\n"},
      {"one place", true, "0:1@1.1",
       "wrenlo: no USB device 0000:0001 at bus 1 address 1 is attached; the address changes each time the cable is "
       "plugged in, so check lsusb and update WRENLO_USB.\n"},
  };
  for (const Case& c : cases) {
    ProcessResult result = run_fe(dir, c);
    EXPECT_EQ(result.out, BANNER + NO_CABLE) << c.what;
    EXPECT_EQ(result.exit_status, 255) << c.what;
    if (result.err == NO_USB_BUILD) GTEST_SKIP() << "this build has no libusb backend";
    if (result.err.rfind("wrenlo: libusb could not ", 0) == 0) {
      EXPECT_EQ(result.err.substr(result.err.find('\n') + 1), DOCTOR_HINT_LINE) << c.what << ": " << result.err;
      continue;
    }
    EXPECT_EQ(result.err, c.err + DOCTOR_HINT_LINE) << c.what;
  }
}

}  // namespace
