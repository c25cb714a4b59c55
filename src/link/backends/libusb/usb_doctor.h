// What `wrenlo doctor` says about the USB cable, from facts the libusb
// backend gathered without opening any device: WRENLO_USB, the devices of
// the cable's shape on the bus (IDs, place, whether this user may open
// their node), and the udev rule. Needs no USB library, so it is built and
// tested on every POSIX build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/backends/libusb/usb_pipes.h"
#include "link/cable_backend.h"

// Why a device's interfaces are not the cable's: nullptr when they are
// (interface 0, alternate setting 0, with an OUT, an IN and an OUT bulk or
// interrupt endpoint first: pipes 0, 1 and 2).
const char* cable_shape_problem(const std::vector<UsbInterfaceFields>& interfaces);

struct UsbDeviceSeen {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::uint8_t bus = 0;
  std::uint8_t address = 0;
  const char* shape_problem = nullptr;  // nullptr: of the cable's shape
  std::string node;                     // the device node, "" where the system has none to look at
  int may_open = -1;                    // 1 yes, 0 no, -1 not known
};

// The device node libusb opens for a device on Linux: /dev/bus/usb/BBB/DDD.
std::string usb_device_node(std::uint8_t bus, std::uint8_t address);

// The udev rule as installed: the first 70-wrenlo.rules among the
// directories udev reads (the earlier ones override the later ones).
constexpr const char* UDEV_RULE_NAME = "70-wrenlo.rules";
extern const char* const UDEV_RULE_DIRECTORIES[];
extern const std::size_t UDEV_RULE_DIRECTORY_COUNT;

struct UdevRuleFacts {
  bool found = false;
  std::string path;
  bool unfilled = false;  // a rule line still holds the template's VVVV or PPPP
  std::vector<std::pair<std::uint16_t, std::uint16_t>> ids;  // vendor and product of each rule line
};

// Looks for the rule in `directories` (in order) and reads the IDs its rule
// lines name.
UdevRuleFacts find_udev_rule(const char* const* directories, std::size_t count);
// Reads the IDs from a rule file's text.
void read_udev_rule_text(const std::string& text, UdevRuleFacts* facts);

// The rule line for a cable's IDs, exactly as the packaging's template has
// it with VVVV and PPPP filled in.
std::string udev_rule_line(std::uint16_t vendor_id, std::uint16_t product_id);

// Everything the USB checks look at.
struct UsbFacts {
  const char* setting_text = nullptr;  // WRENLO_USB as set; nullptr: not set
  const char* built_in_ids = nullptr;  // the IDs the build was made for, used when WRENLO_USB is not set
  bool listed = false;                 // the bus could be listed
  const char* list_problem = nullptr;  // why not (libusb's name for the error)
  std::vector<UsbDeviceSeen> devices;  // of the cable's shape, or named by the setting
  UdevRuleFacts rule;
};

// Reports the checks, in order: WRENLO_USB, the devices of the cable's
// shape, each such device (and a named one of another shape), the udev rule.
void report_usb_checks(const UsbFacts& facts, void (*report)(const CableCheck& check));
