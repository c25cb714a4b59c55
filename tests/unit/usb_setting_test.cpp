// WRENLO_USB: what is accepted, what is refused, which devices match, and
// the line that explains a missing cable.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "link/backends/libusb/usb_setting.h"

namespace {

TEST(UsbSetting, AcceptedForms) {
  struct Case {
    const char* text;
    std::uint16_t vendor, product;
    bool has_location;
    unsigned bus, address;
  };
  // Short IDs are filled with zeros on the left, so "1:2" is 0001:0002. Bus and address are
  // decimal: read as hexadecimal, "@20.99" would be bus 32 and address 153. The rows with 0.1 and
  // 255.127 sit on the limits of both ranges. Without a location, bus and address are expected to
  // be 0.
  const Case cases[] = {
      {"1234:abcd", 0x1234, 0xABCD, false, 0, 0},
      {"ABCD:0001", 0xABCD, 0x0001, false, 0, 0},
      {"aBcD:EfFe", 0xABCD, 0xEFFE, false, 0, 0},
      {"1:2", 0x0001, 0x0002, false, 0, 0},
      {"0:0", 0, 0, false, 0, 0},
      {"ffff:ffff", 0xFFFF, 0xFFFF, false, 0, 0},
      {"1234:abcd@1.5", 0x1234, 0xABCD, true, 1, 5},
      {"1234:abcd@001.005", 0x1234, 0xABCD, true, 1, 5},  // as lsusb prints them
      {"1234:abcd@0.1", 0x1234, 0xABCD, true, 0, 1},
      {"1234:abcd@255.127", 0x1234, 0xABCD, true, 255, 127},
      {"1234:abcd@20.99", 0x1234, 0xABCD, true, 20, 99},
  };
  for (const Case& c : cases) {
    UsbCableSetting setting;
    // Stops the test at the first refusal, since the fields compared below would then not come
    // from the text.
    ASSERT_TRUE(parse_usb_setting(c.text, &setting)) << c.text;
    EXPECT_EQ(setting.vendor_id, c.vendor) << c.text;
    EXPECT_EQ(setting.product_id, c.product) << c.text;
    EXPECT_EQ(setting.has_location, c.has_location) << c.text;
    EXPECT_EQ(setting.bus, c.bus) << c.text;
    EXPECT_EQ(setting.address, c.address) << c.text;
  }
}

TEST(UsbSetting, RefusedFormsLeaveTheSettingAlone) {
  // Digits are limited by count and not just by value: "00001:2" and "@0001.5" hold small numbers
  // but are a digit too long. 256 and 128 are one past the highest bus and address. A bare strtoul
  // would take the leading space, the signs and the 0x prefix, so those rows must be refused by
  // the parser's own checks.
  const char* const cases[] = {
      "",
      "1234",
      "1234:",
      ":abcd",
      "12345:abcd",         // five digits
      "1234:abcde",
      "00001:2",
      "0x1234:0xabcd",      // no prefix
      "12g4:abcd",
      "1234-abcd",
      "1234:abcd:1",
      " 1234:abcd",         // no spaces around it
      "1234:abcd ",
      "1234:abcd\n",
      "-1:2",
      "+1:2",
      "1234:abcd@",
      "1234:abcd@1",
      "1234:abcd@1.",
      "1234:abcd@.5",
      "1234:abcd@1:5",
      "1234:abcd@1.5x",
      "1234:abcd@1.5.6",
      "1234:abcd@256.5",    // bus beyond 255
      "1234:abcd@1.128",    // address beyond 127
      "1234:abcd@1.0",      // address 0 is never a configured device's
      "1234:abcd@0001.5",   // four digits
      "1234:abcd@-1.5",
      "1234:abcd@a.5",
      "1234:abcd.1.5",
  };
  for (const char* text : cases) {
    UsbCableSetting setting;
    setting.vendor_id = 0x5555;
    setting.product_id = 0x6666;
    setting.has_location = true;
    setting.bus = 7;
    setting.address = 8;
    EXPECT_FALSE(parse_usb_setting(text, &setting)) << '"' << text << '"';
    EXPECT_EQ(setting.vendor_id, 0x5555) << text;
    EXPECT_EQ(setting.product_id, 0x6666) << text;
    EXPECT_TRUE(setting.has_location) << text;
    EXPECT_EQ(setting.bus, 7) << text;
    EXPECT_EQ(setting.address, 8) << text;
  }
  UsbCableSetting setting;
  // A null text, as getenv gives for an unset variable, is refused like a malformed one.
  EXPECT_FALSE(parse_usb_setting(nullptr, &setting));
}

TEST(UsbSetting, DeviceMatching) {
  UsbCableSetting any_place;
  ASSERT_TRUE(parse_usb_setting("1234:abcd", &any_place));
  UsbCableSetting one_place;
  ASSERT_TRUE(parse_usb_setting("1234:abcd@3.17", &one_place));
  struct Case {
    const UsbCableSetting* setting;
    std::uint16_t vendor, product;
    std::uint8_t bus, address;
    bool matches;
  };
  // Both IDs must match in their own places, and a location, when given, must match as well. The
  // last row has the right bus and address but another vendor: a location narrows the IDs and does
  // not replace them.
  const Case cases[] = {
      {&any_place, 0x1234, 0xABCD, 1, 2, true},
      {&any_place, 0x1234, 0xABCD, 9, 100, true},
      {&any_place, 0x1234, 0xABCE, 1, 2, false},
      {&any_place, 0x1235, 0xABCD, 1, 2, false},
      {&any_place, 0xABCD, 0x1234, 1, 2, false},  // IDs swapped
      {&one_place, 0x1234, 0xABCD, 3, 17, true},
      {&one_place, 0x1234, 0xABCD, 3, 18, false},
      {&one_place, 0x1234, 0xABCD, 4, 17, false},
      {&one_place, 0x1234, 0xABCD, 17, 3, false},
      {&one_place, 0x9999, 0xABCD, 3, 17, false},
  };
  for (const Case& c : cases) {
    // The int casts keep bus and address from being printed as characters, as a stream does with
    // std::uint8_t.
    EXPECT_EQ(usb_device_matches(*c.setting, c.vendor, c.product, c.bus, c.address), c.matches)
        << std::hex << c.vendor << ":" << c.product << std::dec << " at " << int(c.bus) << "." << int(c.address);
  }
}

// Formats into a buffer meant to be large enough and checks the returned length, which leaves out
// the terminator. A line of 512 characters or more would be cut to 511 and fail the comparison, so
// a truncated text is not mistaken for the full one.
std::string explanation(const UsbNotFoundReport& report) {
  char line[512];
  int needed = format_usb_not_found(report, line, sizeof line);
  EXPECT_EQ(needed, static_cast<int>(std::string(line).size()));
  return line;
}

// The parser's answer is ignored on purpose: for "12:x" the setting keeps its defaults and the
// line quotes setting_text. The device's place, 2.9, differs from the 3.12 asked for in one row,
// so the expected lines show which is printed: the setting's place when nothing matches, the
// device's place once one was found.
UsbNotFoundReport report_for(UsbProblem problem, const char* setting_text) {
  UsbNotFoundReport report;
  report.problem = problem;
  report.setting_text = setting_text;
  if (setting_text != nullptr) parse_usb_setting(setting_text, &report.setting);
  report.device_bus = 2;
  report.device_address = 9;
  return report;
}

TEST(UsbSetting, NotFoundExplanations) {
  struct Case {
    UsbNotFoundReport report;
    std::string line;
  };
  UsbNotFoundReport busy = report_for(USB_INTERFACE_BUSY, "0a0b:0c0d");
  UsbNotFoundReport library = report_for(USB_LIBRARY_FAILED, "0a0b:0c0d");
  library.step = "list";
  library.detail = "LIBUSB_ERROR_NO_MEM";
  UsbNotFoundReport not_cable = report_for(USB_NOT_THE_CABLE, "0a0b:0c0d");
  not_cable.step = "its interface 0 has fewer than three endpoints";
  UsbNotFoundReport failed = report_for(USB_DEVICE_FAILED, "0a0b:0c0d@2.9");
  failed.step = "claiming interface 0";
  failed.detail = "LIBUSB_ERROR_IO";
  // Has neither step nor detail, so its line shows the words that stand in for them: "use" and
  // "unknown error".
  UsbNotFoundReport failed_unnamed = report_for(USB_DEVICE_FAILED, "0a0b:0c0d");
  UsbNotFoundReport built_in = report_for(USB_NO_MATCHING_DEVICE, "ffff:c0de");  // WRENLO_USB not set
  built_in.built_in = true;
  // An empty setting is reported as malformed, not as missing. IDs are printed with four
  // lower-case digits, so "A:BC" becomes 000a:00bc. With a location the advice changes from
  // correcting the IDs to checking the address.
  const Case cases[] = {
      {report_for(USB_SETTING_MISSING, nullptr),
       "wrenlo: WRENLO_USB is not set: set it to the cable's USB vendor and product IDs as lsusb shows them, "
       "e.g. WRENLO_USB=1234:abcd (see " WRENLO_SOURCE_DIR "/docs/usb.md).\n"},
      {report_for(USB_SETTING_INVALID, "12:x"),
       "wrenlo: WRENLO_USB=\"12:x\" is not of the form vvvv:pppp or vvvv:pppp@bus.address (hexadecimal IDs, "
       "decimal bus and address, as lsusb shows them).\n"},
      {report_for(USB_SETTING_INVALID, ""),
       "wrenlo: WRENLO_USB=\"\" is not of the form vvvv:pppp or vvvv:pppp@bus.address (hexadecimal IDs, "
       "decimal bus and address, as lsusb shows them).\n"},
      {library, "wrenlo: libusb could not list the USB devices (LIBUSB_ERROR_NO_MEM), so no cable can be reached.\n"},
      {report_for(USB_NO_MATCHING_DEVICE, "A:BC"),
       "wrenlo: no USB device 000a:00bc is attached; plug the cable in, or correct WRENLO_USB if lsusb shows it "
       "with other IDs.\n"},
      {built_in,
       "wrenlo: no USB device ffff:c0de (the IDs this build was made for) is attached; plug the cable in, or set "
       "WRENLO_USB if lsusb shows it with other IDs.\n"},
      {report_for(USB_NO_MATCHING_DEVICE, "a:bc@003.012"),
       "wrenlo: no USB device 000a:00bc at bus 3 address 12 is attached; the address changes each time the cable "
       "is plugged in, so check lsusb and update WRENLO_USB.\n"},
#if defined(__linux__)
      {report_for(USB_NO_PERMISSION, "0A0B:0C0D"),
       "wrenlo: USB device 0a0b:0c0d@2.9 is attached but this user may not open it: install the udev rule "
       WRENLO_SOURCE_DIR "/packaging/udev/70-wrenlo.rules with vendor 0a0b and product 0c0d filled in, then "
       "replug the cable (see " WRENLO_SOURCE_DIR "/docs/usb.md).\n"},
#endif
      {busy,
       "wrenlo: USB device 0a0b:0c0d@2.9 is in use: another program has claimed its interface 0; end it and try "
       "again.\n"},
      {not_cable,
       "wrenlo: USB device 0a0b:0c0d@2.9 does not look like the cable (its interface 0 has fewer than three "
       "endpoints); check that WRENLO_USB names the cable's IDs.\n"},
      {failed, "wrenlo: USB device 0a0b:0c0d@2.9 could not be used: claiming interface 0 failed (LIBUSB_ERROR_IO).\n"},
      {failed_unnamed, "wrenlo: USB device 0a0b:0c0d@2.9 could not be used: use failed (unknown error).\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(explanation(c.report), c.line) << "problem " << c.report.problem;
}

TEST(UsbSetting, ExplanationIsOneLineForEveryProblem) {
  // Relies on the problems being numbered without gaps between these two names. One added after
  // USB_DEVICE_FAILED is not covered until the bound is moved.
  for (int problem = USB_FOUND; problem <= USB_DEVICE_FAILED; ++problem) {
    UsbNotFoundReport report = report_for(static_cast<UsbProblem>(problem), "ffff:ffff@255.127");
    report.device_bus = 255;
    report.device_address = 127;
    std::string line = explanation(report);
    ASSERT_FALSE(line.empty()) << problem;
    // The first newline has to be the last character, which rules out a second one. The check for
    // an empty line comes before it because size() - 1 would wrap around.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << problem << ": " << line;
    EXPECT_EQ(line.rfind("wrenlo: ", 0), 0u) << problem << ": " << line;
  }
}

TEST(UsbSetting, ExplanationCutShortStaysTerminated) {
  UsbNotFoundReport report = report_for(USB_NO_MATCHING_DEVICE, "1234:abcd");
  char full[512];
  int needed = format_usb_not_found(report, full, sizeof full);
  char small[16];
  // With the buffer full of 'x', a terminator found in it can only have come from the call.
  std::memset(small, 'x', sizeof small);
  // The length returned is that of the whole line, whatever the buffer's size, so a caller can
  // tell that the text was cut. The 16 bytes then hold the first 15 characters, "wrenlo: no USB "
  // with its final space, and the terminator.
  EXPECT_EQ(format_usb_not_found(report, small, sizeof small), needed);
  EXPECT_EQ(std::string(small), std::string(full, sizeof small - 1));
}

}  // namespace
