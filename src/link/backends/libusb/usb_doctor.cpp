/*
 * Turns the facts gathered about the USB bus, the setting and the installed udev rule into a
 * doctor's checks, each with a finding and, where it fails, a fix the user can type. Nothing here
 * calls libusb: report_usb_checks works on a filled UsbFacts, while the shape test, the device
 * node path and the rule search are helpers the gathering side calls beforehand. One UsbView is
 * built from the facts, then the setting, the bus, the devices and the rule are reported in that
 * order. The device step hands its verdict on access to the rule step, so those two cannot be
 * swapped.
 */
#include "link/backends/libusb/usb_doctor.h"

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "link/backends/cable_check_text.h"
#include "link/backends/libusb/usb_documents.h"
#include "link/backends/libusb/usb_setting.h"

namespace {

// Bulk and interrupt endpoints both pass, since the backend's transfers can drive either; control
// and isochronous ones do not. The direction is the top bit of the endpoint address: 0x81 sends to
// the host, 0x02 receives from it.
bool transfers_in_direction(const UsbEndpointFields& endpoint, bool device_to_host) {
  const std::uint8_t type = endpoint.attributes & USB_TRANSFER_TYPE_MASK;
  if (type != USB_TRANSFER_TYPE_BULK && type != USB_TRANSFER_TYPE_INTERRUPT) return false;
  return ((endpoint.address & USB_ENDPOINT_IN) != 0) == device_to_host;
}

// Declared apart from its definition because GCC does not take the attribute on a definition. With
// it the compiler checks the arguments against the pattern at each call.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
// Formats twice: the first pass writes nothing and returns the length, the second fills a string
// of exactly that size. A formatting error (negative length) or an empty result gives an empty
// string.
std::string format(const char* pattern, ...) {
  va_list arguments;
  va_start(arguments, pattern);
  va_list again;
  // The first vsnprintf uses up its argument list, so the second pass needs a copy taken before
  // it. Each list has its own va_end.
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, pattern, arguments);
  va_end(arguments);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  // The size includes the terminating null, which lands on the one the string already keeps past
  // its last character. Without the + 1 the last character would be cut off.
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, pattern, again);
  va_end(again);
  return text;
}

// Four lower-case digits with leading zeros, the vvvv:pppp form of WRENLO_USB, so the user can
// copy the text from a finding into the setting.
std::string ids_text(std::uint16_t vendor_id, std::uint16_t product_id) {
  return format("%04x:%04x", vendor_id, product_id);
}

// IDs in hexadecimal, bus and address in decimal, the same bases the setting uses.
std::string place_text(const UsbDeviceSeen& device) {
  return format("%04x:%04x at bus %u address %u", device.vendor_id, device.product_id,
                static_cast<unsigned>(device.bus), static_cast<unsigned>(device.address));
}

// Takes exactly four hexadecimal digits and returns -1 for anything else, so a result of 0 or more
// fits 16 bits. "12ab" goes 1, 18, 298, 4779.
int hex_value(const std::string& digits) {
  if (digits.size() != 4) return -1;
  int value = 0;
  for (char c : digits) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// The value of KEY=="value" on a rule line; false when the key is absent.
bool rule_value(const std::string& line, const char* key, std::string* value) {
  // The match is on the exact text, with no blanks around ==. A key such as ATTRS{idVendor} is not
  // taken for ATTR{idVendor}, because the brace must follow ATTR directly.
  const std::string wanted = std::string(key) + "==\"";
  const std::size_t at = line.find(wanted);
  if (at == std::string::npos) return false;
  const std::size_t start = at + wanted.size();
  const std::size_t end = line.find('"', start);
  // A value without its closing quote counts as absent, and the output string is left as it was.
  if (end == std::string::npos) return false;
  *value = line.substr(start, end - start);
  return true;
}

// One reporter for every check of this file.
void send(void (*report)(const CableCheck&), const char* name, bool ok, const CheckText& text,
          const UsbDeviceSeen* device = nullptr, bool named = false) {
  // The record is copied into the form both doctors share. It may live on this stack frame because
  // send_check copies its fields before reporting; the check's strings, however, point into the
  // caller's CheckText, so a reporter that keeps them must copy them.
  CheckedDevice checked{};
  if (device != nullptr) checked = {device->vendor_id, device->product_id, device->bus, device->address, device->may_open};
  send_check(report, name, ok, text, device != nullptr ? &checked : nullptr, named);
}

// The devices of the cable's shape, as a suggestion for WRENLO_USB. Where
// it is not set and the build has no IDs, every run needs it: it goes into
// the shell's profile.
std::string suggestion(const std::vector<const UsbDeviceSeen*>& shaped, bool for_profile = false) {
  // The addition is an empty string rather than null when not wanted, as it is passed to %s below.
  const char* keep = for_profile ? "; keep it in your shell's profile (~/.profile), as this build has no USB IDs built in" : "";
  if (shaped.empty()) {
    return format("plug the cable in, find its IDs with lsusb (\"ID vvvv:pppp\") and set WRENLO_USB=vvvv:pppp%s", keep);
  }
  const std::string ids = ids_text(shaped[0]->vendor_id, shaped[0]->product_id);
  if (shaped.size() == 1) {
    if (!for_profile) return format("set WRENLO_USB=%s (the device of the cable's shape below)", ids.c_str());
    return format("set WRENLO_USB=%s (the device of the cable's shape below); keep it in your shell's profile: "
                  "echo 'export WRENLO_USB=%s' >> ~/.profile",
                  ids.c_str(), ids.c_str());
  }
  return format("set WRENLO_USB to one of the devices of the cable's shape below, e.g. WRENLO_USB=%s@%u.%u%s",
                ids.c_str(), static_cast<unsigned>(shaped[0]->bus), static_cast<unsigned>(shaped[0]->address), keep);
}

// Builds the shell command that installs the rule. When the IDs are not known, the two numbers are
// ignored and the rule carries the VVVV and PPPP placeholders, which read_udev_rule_text later
// recognises if they are left in.
std::string rule_command(std::uint16_t vendor_id, std::uint16_t product_id, bool known) {
  std::string line = udev_rule_line(vendor_id, product_id);
  if (!known) {
    line = "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"VVVV\", ATTR{idProduct}==\"PPPP\", "
           "TAG+=\"uaccess\"";
  }
  // The rule is in single quotes so that its own double quotes reach the file. The write goes
  // through sudo tee because a plain redirection would be opened by the user's shell, without
  // root's rights.
  return format("%secho '%s' | sudo tee /etc/udev/rules.d/%s >/dev/null && sudo udevadm control --reload-rules, "
                "then replug the cable (see %s)",
                known ? "" : "with the cable's IDs for VVVV and PPPP: ", line.c_str(), UDEV_RULE_NAME, usb_document());
}

}  // namespace

// Returns null when the interfaces have the cable's shape, otherwise the reason they do not.
// Callers use null as the test for a match.
const char* cable_shape_problem(const std::vector<UsbInterfaceFields>& interfaces) {
  UsbPipeMap map;
  const UsbPipeMapResult mapped = map_cable_pipes(interfaces, &map);
  if (mapped != USB_PIPES_OK) return describe_pipe_map_result(mapped);
  // The map's endpoints are read only after the mapping succeeded. Pipes 0 and 2 must carry data
  // to the device and pipe 1 from it.
  if (!transfers_in_direction(map.endpoints[0], false) || !transfers_in_direction(map.endpoints[1], true) ||
      !transfers_in_direction(map.endpoints[2], false)) {
    return "the first three endpoints of its interface 0 are not OUT, IN and OUT bulk endpoints";
  }
  return nullptr;
}

// Both numbers are padded to three digits, as the kernel names the nodes: bus 1, address 5 is
// /dev/bus/usb/001/005.
std::string usb_device_node(std::uint8_t bus, std::uint8_t address) {
  return format("/dev/bus/usb/%03u/%03u", static_cast<unsigned>(bus), static_cast<unsigned>(address));
}

// The directories udev reads rules from, the overriding ones first.
const char* const UDEV_RULE_DIRECTORIES[] = {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/local/lib/udev/rules.d",
                                             "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
const std::size_t UDEV_RULE_DIRECTORY_COUNT = sizeof UDEV_RULE_DIRECTORIES / sizeof UDEV_RULE_DIRECTORIES[0];

// Adds the ID pairs it finds to the facts and clears nothing, so the caller passes fresh facts.
void read_udev_rule_text(const std::string& text, UdevRuleFacts* facts) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t first = line.find_first_not_of(" \t");
    // Blank lines and comments are skipped first, so that an example rule in a comment is not
    // counted as an installed one.
    if (first == std::string::npos || line[first] == '#') continue;
    std::string vendor, product;
    // Both IDs must stand on the same line; a rule that matches on the vendor alone adds no pair.
    if (!rule_value(line, "ATTR{idVendor}", &vendor) || !rule_value(line, "ATTR{idProduct}", &product)) continue;
    const int v = hex_value(vendor);
    const int p = hex_value(product);
    if (v < 0 || p < 0) {
      // Only the template's own placeholders mean it was never filled in;
      // any other value that is not four hex digits matches no device.
      if (vendor == "VVVV" || product == "PPPP") facts->unfilled = true;
      continue;
    }
    facts->ids.push_back({static_cast<std::uint16_t>(v), static_cast<std::uint16_t>(p)});
  }
}

// Directories are searched in the order given and the first file that opens ends the search,
// because udev lets a file replace one of the same name in a later directory. An empty file
// therefore still counts as found, with no IDs.
UdevRuleFacts find_udev_rule(const char* const* directories, std::size_t count) {
  UdevRuleFacts facts;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string path = std::string(directories[i]) + "/" + UDEV_RULE_NAME;
    std::ifstream file(path);
    if (!file) continue;
    std::ostringstream text;
    text << file.rdbuf();
    facts.found = true;
    facts.path = path;
    read_udev_rule_text(text.str(), &facts);
    break;
  }
  return facts;
}

// The IDs are written as sysfs shows them, in lower case with leading zeros, because udev compares
// the attribute as text.
std::string udev_rule_line(std::uint16_t vendor_id, std::uint16_t product_id) {
  return format("SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"%04x\", "
                "ATTR{idProduct}==\"%04x\", TAG+=\"uaccess\"",
                vendor_id, product_id);
}

namespace {

using Report = void (*)(const CableCheck& check);

// What the checks share: the setting as parsed, the devices of the cable's
// shape and those the setting names.
struct UsbView {
  // A reference, and the two lists below point into its devices. The facts must outlive the view
  // and their device list must not change while it is in use.
  const UsbFacts& facts;
  UsbCableSetting setting;
  bool setting_valid = false;
  // Not set: a build made for one cable uses its IDs.
  bool built_in = false;
  const char* in_use = nullptr;  // the setting, or the built-in IDs
  std::vector<const UsbDeviceSeen*> shaped;
  std::vector<const UsbDeviceSeen*> named;

  // False for each device while the setting is not valid, as the parsed fields then mean nothing.
  bool names(const UsbDeviceSeen& device) const {
    return setting_valid && usb_device_matches(setting, device.vendor_id, device.product_id, device.bus, device.address);
  }
};

// WRENLO_USB
void check_setting(const UsbView& view, Report report) {
  // The order of the cases below matters. Built-in IDs come first, because the setting is null
  // there too and would otherwise be reported as missing; the unlisted bus comes before the empty
  // list of named devices, because a bus that could not be read says nothing about what is
  // attached.
  const UsbFacts& facts = view.facts;
  CheckText text;
  text.subject = facts.setting_text != nullptr ? format("%s=%s", USB_SETTING_VARIABLE, facts.setting_text)
                                               : std::string(USB_SETTING_VARIABLE);
  bool ok = false;
  if (view.built_in && !facts.listed) {
    text.finding = format("ok (not set: the IDs this build was made for, %s, are used; the bus could not be listed "
                          "to find it)",
                          view.in_use);
    ok = true;
  } else if (view.built_in && view.named.empty()) {
    text.finding = format("not set, and no device with the IDs this build was made for (%s) is attached", view.in_use);
    text.fix = "plug the cable in, or set WRENLO_USB to the IDs lsusb shows for it";
  } else if (view.built_in) {
    // When several devices match, the first in the bus's order decides the verdict and is the one
    // shown.
    ok = view.named[0]->shape_problem == nullptr;
    text.finding = format("%s (not set: the IDs this build was made for name %s%s%s)", ok ? "ok" : "not the cable",
                          place_text(*view.named[0]).c_str(), ok ? "" : ", which does not look like the cable: ",
                          ok ? "" : view.named[0]->shape_problem);
    if (!ok) text.fix = suggestion(view.shaped);
  } else if (facts.setting_text == nullptr) {
    text.finding = "not set: wrenlo has no USB IDs built in";
    text.fix = suggestion(view.shaped, true);
  } else if (!view.setting_valid) {
    text.finding = "not of the form vvvv:pppp or vvvv:pppp@bus.address (hexadecimal IDs, decimal bus and address)";
    text.fix = suggestion(view.shaped);
  } else if (!facts.listed) {
    text.finding = "ok as a setting; the bus could not be listed to find it";
    ok = true;
  } else if (view.named.empty()) {
    text.finding = "no device with these IDs is attached";
    text.fix = suggestion(view.shaped);
  } else if (view.named[0]->shape_problem != nullptr) {
    text.finding = format("names %s, which does not look like the cable (%s)", place_text(*view.named[0]).c_str(),
                          view.named[0]->shape_problem);
    text.fix = suggestion(view.shaped);
  } else {
    ok = true;
    text.finding = format("ok (names %s)", place_text(*view.named[0]).c_str());
  }
  send(report, "usb_setting", ok, text);
}

// The bus
void check_bus(const UsbView& view, Report report) {
  CheckText text;
  text.subject = "USB devices of the cable's shape";
  // Tested before the empty list: a failed listing leaves no devices either, and the user would be
  // told to plug in a cable that may already be there.
  if (!view.facts.listed) {
    text.finding = format("libusb could not list the USB devices (%s)",
                          view.facts.list_problem != nullptr ? view.facts.list_problem : "unknown error");
    text.fix = "check that /dev/bus/usb and /sys/bus/usb are there (a container may hide them)";
    send(report, "usb_devices", false, text);
  } else if (view.shaped.empty()) {
    text.finding = "none attached (interface 0 with OUT, IN and OUT bulk endpoints)";
    text.fix = "plug the cable in and check that lsusb lists it";
    send(report, "usb_devices", false, text);
  } else {
    text.finding = format("ok (%zu found)", view.shaped.size());
    send(report, "usb_devices", true, text);
  }
}

// Each device of the cable's shape, and a named one of another shape.
// Returns whether this user may open a device the setting names.
bool check_devices(const UsbView& view, Report report) {
  // Starts true if the setting names a device at all, and one named device that may not be opened
  // turns it false. Access that is not known (-1) leaves it true, so a missing rule is not held
  // against a system where access was not tested.
  bool named_openable = !view.named.empty();
  for (const UsbDeviceSeen& device : view.facts.devices) {
    const bool is_named = view.names(device);
    // A device of another shape is listed only when the setting names it, which keeps keyboards,
    // hubs and the like out of the report.
    if (device.shape_problem != nullptr && !is_named) continue;
    CheckText text;
    text.subject = "USB device " + place_text(device);
    text.path = device.node;
    std::string what = device.shape_problem == nullptr ? "of the cable's shape" : "not of the cable's shape";
    what += !is_named ? ", not named by WRENLO_USB" : view.built_in ? ", the IDs this build was made for" : ", named by WRENLO_USB";
    if (is_named && device.may_open == 0) named_openable = false;
    if (device.may_open == 0) {
      text.finding = format("%s; this user may not open %s", what.c_str(), device.node.c_str());
      text.fix = "install the udev rule (below) and replug the cable";
      send(report, "usb_device", false, text, &device, is_named);
    } else {
      text.finding = format("ok (%s; %s)", what.c_str(),
                            device.may_open == 1 ? "this user may open it"
                                                 : "whether this user may open it is not known without opening it");
      send(report, "usb_device", true, text, &device, is_named);
    }
  }
  return named_openable;
}

// The udev rule, against the IDs of the setting or of the one device of the
// cable's shape.
void check_udev_rule(const UsbView& view, bool named_openable, Report report) {
  const UsbFacts& facts = view.facts;
  std::uint16_t vendor_id = 0, product_id = 0;
  bool known = true;
  // The IDs of a valid setting win over what is attached. Without one, a single device of the
  // right shape supplies them; with none or several there is no telling which is the cable.
  if (view.setting_valid) {
    vendor_id = view.setting.vendor_id;
    product_id = view.setting.product_id;
  } else if (view.shaped.size() == 1) {
    vendor_id = view.shaped[0]->vendor_id;
    product_id = view.shaped[0]->product_id;
  } else {
    known = false;
  }
  CheckText text;
  text.subject = "udev rule";
  text.path = facts.rule.path;
  bool ok = false;
  std::string names;
  bool names_wanted = false;
  // The loop runs to the end even after a match, because the finding lists each pair in the file,
  // such as "12ab:0001, 12ab:0002".
  for (const auto& [v, p] : facts.rule.ids) {
    if (!names.empty()) names += ", ";
    names += ids_text(v, p);
    names_wanted = names_wanted || (known && v == vendor_id && p == product_id);
  }
  if (!facts.rule.found) {
    // Access that already works, by whatever means, makes a missing rule acceptable. This matters
    // only while no file is found; an installed rule is judged by its IDs.
    if (named_openable) {
      ok = true;
      text.finding = format("ok (no %s installed; not needed while this user may open the cable)", UDEV_RULE_NAME);
    } else {
      text.finding = format("not installed (no %s among udev's rule folders)", UDEV_RULE_NAME);
      text.fix = rule_command(vendor_id, product_id, known);
    }
  } else if (names_wanted) {
    ok = true;
    text.finding = format("ok (%s names %s)", facts.rule.path.c_str(), names.c_str());
  } else if (facts.rule.ids.empty()) {
    text.finding = format("%s names no IDs%s", facts.rule.path.c_str(),
                          facts.rule.unfilled ? " (the template's VVVV and PPPP are not filled in)" : "");
    text.fix = rule_command(vendor_id, product_id, known);
  } else if (!known) {
    // Nothing to compare with: the rule is there, the cable's IDs are not known.
    ok = true;
    text.finding = format("ok (%s names %s)", facts.rule.path.c_str(), names.c_str());
  } else {
    text.finding = format("%s names %s, not %s", facts.rule.path.c_str(), names.c_str(),
                          ids_text(vendor_id, product_id).c_str());
    text.fix = rule_command(vendor_id, product_id, known);
  }
  send(report, "udev_rule", ok, text);
}

}  // namespace

// The reporter is called during this call, once for the setting, once for the bus, once per listed
// device and once for the rule.
void report_usb_checks(const UsbFacts& facts, void (*report)(const CableCheck& check)) {
  UsbView view{facts, {}, false, false, nullptr, {}, {}};
  // Built-in IDs count only when the variable is not set; a setting that is set but malformed is
  // reported as such and does not fall back to them.
  view.built_in = facts.setting_text == nullptr && facts.built_in_ids != nullptr;
  view.in_use = view.built_in ? facts.built_in_ids : facts.setting_text;
  // Parsed before the loop below, since names() needs the result to sort the devices. One device
  // can land in both lists.
  view.setting_valid = view.in_use != nullptr && parse_usb_setting(view.in_use, &view.setting);
  for (const UsbDeviceSeen& device : facts.devices) {
    if (device.shape_problem == nullptr) view.shaped.push_back(&device);
    if (view.names(device)) view.named.push_back(&device);
  }
  check_setting(view, report);
  check_bus(view, report);
  const bool named_openable = check_devices(view, report);
  check_udev_rule(view, named_openable, report);
}
