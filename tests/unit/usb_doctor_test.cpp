// The USB part of `wrenlo doctor` that needs no device: which interfaces
// make the cable's shape, the udev rule as udev's folders hold it (the
// overriding folder first, the IDs its lines name, a template not filled
// in), and what the rule's check says for each of them. The devices on a
// bus are tested end to end (Doctor.UsbDevicesOnTheBus).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "link/backends/libusb/usb_doctor.h"
#include "temp_dir.h"

namespace {

// The number is stored in the alternate setting, so a list with one interface can still carry
// number 1, where number and list position differ. The endpoints keep the order given.
UsbInterfaceFields interface_with(std::uint8_t number, std::vector<UsbEndpointFields> endpoints) {
  UsbInterfaceFields fields;
  UsbAltSettingFields alt;
  alt.interface_number = number;
  alt.endpoints = std::move(endpoints);
  fields.altsettings.push_back(alt);
  return fields;
}

// cable_shape_problem answers nullptr for a shape that fits. The rows check just that, so the
// wording of a problem can change without touching them.
TEST(UsbDoctor, CableShape) {
  // Bit 7 of the address marks IN and the low bits give the endpoint number. The second value is
  // the transfer type: 1 isochronous, 2 bulk, 3 interrupt. out_iso has the address of out3, so
  // swapping them changes the type alone.
  const UsbEndpointFields out1{0x01, 0x02, 512}, in2{0x82, 0x02, 512}, out3{0x03, 0x02, 512};
  const UsbEndpointFields in_interrupt{0x82, 0x03, 64}, out_iso{0x03, 0x01, 512};
  struct Case {
    const char* what;
    std::vector<UsbInterfaceFields> interfaces;
    bool cable;
  };
  // The refused rows each break one thing: count, order, type or interface number. "IN first"
  // holds the same three endpoints as the first row, so their order counts. A fourth endpoint does
  // no harm while the first three fit. In the last row the list's first entry is interface 1, so a
  // check that went by position would accept it.
  const Case cases[] = {
      {"OUT, IN, OUT bulk", {interface_with(0, {out1, in2, out3})}, true},
      {"an interrupt IN pipe", {interface_with(0, {out1, in_interrupt, out3})}, true},
      {"a fourth endpoint", {interface_with(0, {out1, in2, out3, in2})}, true},
      {"two endpoints", {interface_with(0, {out1, in2})}, false},
      {"IN first", {interface_with(0, {in2, out1, out3})}, false},
      {"an isochronous pipe 2", {interface_with(0, {out1, in2, out_iso})}, false},
      {"the pipes on interface 1", {interface_with(1, {out1, in2, out3})}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cable_shape_problem(c.interfaces) == nullptr, c.cable) << c.what;
  }
}

TEST(UsbDoctor, RuleLinesAndTheirIds) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> ids;
    bool unfilled;
  };
  // The second text covers several rules: a commented line gives no pair, leading spaces are
  // skipped, product may come before vendor, and upper-case digits read as the same number. It
  // yields ffff:c0de and then 1234:abcd, in line order. The last text names a vendor without a
  // product, which makes no pair.
  const Case cases[] = {
      {"SUBSYSTEM==\"usb\", ATTR{idVendor}==\"ffff\", ATTR{idProduct}==\"c0de\", TAG+=\"uaccess\"\n",
       {{0xffff, 0xc0de}}, false},
      {"# ATTR{idVendor}==\"1111\", ATTR{idProduct}==\"2222\"\n"
       "  ATTR{idProduct}==\"C0DE\", ATTR{idVendor}==\"FFFF\", MODE=\"0666\"\n"
       "ATTR{idVendor}==\"1234\", ATTR{idProduct}==\"abcd\"\n",
       {{0xffff, 0xc0de}, {0x1234, 0xabcd}}, false},
      {"ATTR{idVendor}==\"VVVV\", ATTR{idProduct}==\"PPPP\", TAG+=\"uaccess\"\n", {}, true},
      // Filled in, but not with four hex digits: no ID, and no template left.
      {"ATTR{idVendor}==\"0ffff\", ATTR{idProduct}==\"c0de\"\nATTR{idVendor}==\"ffff\", ATTR{idProduct}==\"c0dg\"\n", {},
       false},
      {"ATTR{idVendor}==\"ffff\"\nSUBSYSTEM==\"usb\"\n", {}, false},
  };
  for (const Case& c : cases) {
    UdevRuleFacts facts;
    read_udev_rule_text(c.text, &facts);
    EXPECT_EQ(facts.ids, c.ids) << c.text;
    EXPECT_EQ(facts.unfilled, c.unfilled) << c.text;
  }
}

// What doctor would tell the user to install is the packaging's own rule.
TEST(UsbDoctor, SuggestedRuleIsTheTemplateFilledIn) {
  std::ifstream file(WRENLO_SOURCE_DIR "/packaging/udev/70-wrenlo.rules");
  ASSERT_TRUE(file) << "the template is not where the packaging keeps it";
  std::string line, rule;
  while (std::getline(file, line)) {
    if (!line.empty() && line[0] != '#') rule = line;
  }
  // Both placeholders must be in the template: otherwise find gives npos and replace throws
  // std::out_of_range, which fails the test.
  rule.replace(rule.find("VVVV"), 4, "ffff");
  rule.replace(rule.find("PPPP"), 4, "c0de");
  // Compared character for character, so a change to the packaged rule has to be made in
  // udev_rule_line as well.
  EXPECT_EQ(udev_rule_line(0xffff, 0xc0de), rule);
}

TEST(UsbDoctor, TheOverridingFolderWins) {
  TempDir dir;
  make_dirs(dir.file("etc"));
  make_dirs(dir.file("lib"));
  const std::string etc = dir.file("etc"), lib = dir.file("lib"), none = dir.file("none");
  // Highest precedence first. The folder that does not exist stands in the middle, so the search
  // has to step over it to reach lib. The pointers lead into the named strings above, which
  // outlive the calls.
  const char* const folders[] = {etc.c_str(), none.c_str(), lib.c_str()};
  EXPECT_FALSE(find_udev_rule(folders, 3).found);

  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before find_udev_rule reads it.
  auto write = [](const std::string& path, const std::string& text) { std::ofstream(path) << text; };
  write(lib + "/70-wrenlo.rules", "ATTR{idVendor}==\"1111\", ATTR{idProduct}==\"2222\"\n");
  // Holds other IDs under another file name. They must not turn up in ids: the search goes by the
  // name 70-wrenlo.rules.
  write(lib + "/71-other.rules", "ATTR{idVendor}==\"ffff\", ATTR{idProduct}==\"c0de\"\n");
  UdevRuleFacts facts = find_udev_rule(folders, 3);
  EXPECT_TRUE(facts.found);
  EXPECT_EQ(facts.path, lib + "/70-wrenlo.rules");
  EXPECT_EQ(facts.ids, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{0x1111, 0x2222}}));

  // The file in lib stays in place, so getting 3333:4444 alone shows that the first file found is
  // used by itself and not merged with later ones.
  write(etc + "/70-wrenlo.rules", "ATTR{idVendor}==\"3333\", ATTR{idProduct}==\"4444\"\n");
  facts = find_udev_rule(folders, 3);
  EXPECT_EQ(facts.path, etc + "/70-wrenlo.rules");
  EXPECT_EQ(facts.ids, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{0x3333, 0x4444}}));
}

// keep has no parameter for a place to store results, so they go to these two lists, filled in
// step: entry i of both comes from the same call. The tests clear both before each report, or
// fixed indexes would read an earlier row's checks.
std::vector<CableCheck> reported;
std::vector<std::string> lines;

void keep(const CableCheck& check) {
  reported.push_back(check);
  lines.push_back(std::string(check.subject) + ": " + check.finding + (check.fix != nullptr ? "; " : "") +
                  (check.fix != nullptr ? check.fix : ""));
}

// A device of the cable's shape, ffff:c0de; may_open: 1 yes, 0 no.
UsbDeviceSeen cable_at_bus_1_address_5(int may_open) {
  UsbDeviceSeen cable;
  cable.vendor_id = 0xffff;
  cable.product_id = 0xc0de;
  cable.bus = 1;
  cable.address = 5;
  cable.node = "/dev/bus/usb/001/005";
  cable.may_open = may_open;
  return cable;
}

// The rule's check against what it names: the IDs of WRENLO_USB, or of the
// one device of the cable's shape when WRENLO_USB names nothing usable.
TEST(UsbDoctor, RuleCheck) {
  // This user may not open the device, yet two rows expect ok: the rule's check judges the IDs the
  // rule names, not whether access works.
  const UsbDeviceSeen cable = cable_at_bus_1_address_5(0);
  const std::string install = "echo '" + udev_rule_line(0xffff, 0xc0de) +
                              "' | sudo tee /etc/udev/rules.d/70-wrenlo.rules >/dev/null && sudo udevadm control "
                              "--reload-rules, then replug the cable (see " WRENLO_SOURCE_DIR "/docs/usb.md)";
  struct Case {
    const char* what;
    const char* setting;
    const char* rule_text;  // nullptr: no rule installed
    bool ok;
    std::string line;
  };
  const Case cases[] = {
      {"names the cable", "ffff:c0de", "ATTR{idVendor}==\"ffff\", ATTR{idProduct}==\"c0de\"\n", true,
       "udev rule: ok (/x/70-wrenlo.rules names ffff:c0de)"},
      {"names the one device of the cable's shape", nullptr, "ATTR{idVendor}==\"ffff\", ATTR{idProduct}==\"c0de\"\n",
       true, "udev rule: ok (/x/70-wrenlo.rules names ffff:c0de)"},
      {"names another cable", "ffff:c0de", "ATTR{idVendor}==\"1234\", ATTR{idProduct}==\"abcd\"\n", false,
       "udev rule: /x/70-wrenlo.rules names 1234:abcd, not ffff:c0de; " + install},
      {"the template as it comes", "ffff:c0de", "ATTR{idVendor}==\"VVVV\", ATTR{idProduct}==\"PPPP\"\n", false,
       "udev rule: /x/70-wrenlo.rules names no IDs (the template's VVVV and PPPP are not filled in); " + install},
      {"not installed", "ffff:c0de", nullptr, false,
       "udev rule: not installed (no 70-wrenlo.rules among udev's rule folders); " + install},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UsbFacts facts;
    facts.setting_text = c.setting;
    facts.listed = true;
    facts.devices = {cable};
    // Without a rule text, facts.rule keeps its defaults and counts as not installed. With one,
    // the text goes straight to the reader, so the path under /x need not exist.
    if (c.rule_text != nullptr) {
      facts.rule.found = true;
      facts.rule.path = "/x/70-wrenlo.rules";
      read_udev_rule_text(c.rule_text, &facts.rule);
    }
    reported.clear();
    lines.clear();
    report_usb_checks(facts, keep);
    // Guards the back() calls below, which are undefined on an empty list. The rule's check has to
    // be the last one reported.
    ASSERT_FALSE(reported.empty());
    EXPECT_STREQ(reported.back().check, "udev_rule");
    EXPECT_EQ(reported.back().ok, c.ok);
    EXPECT_EQ(lines.back(), c.line);
  }
}

// A build made for one cable (WRENLO_UDEV_IDS) uses its IDs when
// WRENLO_USB is not set; the setting still wins when it is there. A build
// without them tells the user to keep the setting in the shell's profile.
TEST(UsbDoctor, IdsBuiltInStandForAMissingSetting) {
  const UsbDeviceSeen cable = cable_at_bus_1_address_5(1);
  struct Case {
    const char* setting;
    const char* built_in;
    bool attached;
    bool ok;
    std::string setting_line;
    std::string device_line;  // "" when no device line is made
  };
  const std::string device = "USB device ffff:c0de at bus 1 address 5: ";
  // The first two rows differ in attached alone. In the third the setting wins although the
  // built-in IDs' device is attached: 1234:abcd finds nothing, and ffff:c0de is described as not
  // named by WRENLO_USB. There ok is false, for the setting, while the device's own line says ok.
  const Case cases[] = {
      {nullptr, "ffff:c0de", true, true,
       "WRENLO_USB: ok (not set: the IDs this build was made for name ffff:c0de at bus 1 address 5)",
       device + "ok (of the cable's shape, the IDs this build was made for; this user may open it)"},
      {nullptr, "ffff:c0de", false, false,
       "WRENLO_USB: not set, and no device with the IDs this build was made for (ffff:c0de) is attached; plug the "
       "cable in, or set WRENLO_USB to the IDs lsusb shows for it",
       ""},
      {"1234:abcd", "ffff:c0de", true, false,
       "WRENLO_USB=1234:abcd: no device with these IDs is attached; set WRENLO_USB=ffff:c0de (the device of the "
       "cable's shape below)",
       device + "ok (of the cable's shape, not named by WRENLO_USB; this user may open it)"},
      {nullptr, nullptr, true, false,
       "WRENLO_USB: not set: wrenlo has no USB IDs built in; set WRENLO_USB=ffff:c0de (the device of the cable's "
       "shape below); keep it in your shell's profile: echo 'export WRENLO_USB=ffff:c0de' >> ~/.profile",
       device + "ok (of the cable's shape, not named by WRENLO_USB; this user may open it)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting != nullptr ? c.setting : "(not set)") + " with " +
                 (c.built_in != nullptr ? c.built_in : "no IDs") + " built in");
    UsbFacts facts;
    facts.setting_text = c.setting;
    facts.built_in_ids = c.built_in;
    facts.listed = true;
    if (c.attached) facts.devices = {cable};
    reported.clear();
    lines.clear();
    report_usb_checks(facts, keep);
    ASSERT_GE(reported.size(), 2u);
    EXPECT_STREQ(reported[0].check, "usb_setting");
    EXPECT_EQ(reported[0].ok, c.ok);
    EXPECT_EQ(lines[0], c.setting_line);
    if (!c.device_line.empty()) {
      // The device's line comes third, after the setting's line and one that is not compared here.
      ASSERT_GE(lines.size(), 3u);
      EXPECT_EQ(lines[2], c.device_line);
    }
  }
}

}  // namespace
