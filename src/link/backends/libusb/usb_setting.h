// The part of the libusb backend that needs no USB library: the WRENLO_USB
// setting that names the cable, the test of a device against it, and the
// one line that tells the user why the cable was not found. Kept apart from
// the libusb calls so that it is built (and tested) on every POSIX build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr const char* USB_SETTING_VARIABLE = "WRENLO_USB";

// WRENLO_USB: "vvvv:pppp" or "vvvv:pppp@bus.address".
//   vvvv, pppp: vendor and product ID, 1 to 4 hexadecimal digits each, in
//               either case (lsusb prints them as "ID vvvv:pppp").
//   bus, address: optional, decimal, leading zeros allowed (lsusb prints
//               "Bus 001 Device 005"); bus 0 to 255, address 1 to 127.
struct UsbCableSetting {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  bool has_location = false;  // bus and address given
  std::uint8_t bus = 0;
  std::uint8_t address = 0;
};

// Reads the setting. False (and *setting unchanged) when text is not of the
// form above; no surrounding spaces or other characters are accepted.
bool parse_usb_setting(const char* text, UsbCableSetting* setting);

// Whether a device with these IDs at this bus and address is the one the
// setting names.
bool usb_device_matches(const UsbCableSetting& setting, std::uint16_t vendor_id, std::uint16_t product_id,
                        std::uint8_t bus, std::uint8_t address);

// Why find_cable came back empty-handed.
enum UsbProblem {
  USB_FOUND,               // no problem: the cable is open
  USB_SETTING_MISSING,     // WRENLO_USB not set
  USB_SETTING_INVALID,     // WRENLO_USB set (perhaps empty) but not of the form above
  USB_LIBRARY_FAILED,      // libusb itself could not start or list devices
  USB_NO_MATCHING_DEVICE,  // nothing attached with those IDs (at that place)
  USB_NO_PERMISSION,       // a matching device exists but this user may not open it
  USB_INTERFACE_BUSY,      // interface 0 is claimed by another program
  USB_NOT_THE_CABLE,       // the device lacks interface 0 with three usable endpoints
  USB_DEVICE_FAILED,       // any other failure while opening or claiming
};

// Everything the explanation needs. `setting_text` and `detail` are borrowed
// (the environment's string and static strings) and may be nullptr.
struct UsbNotFoundReport {
  UsbProblem problem = USB_SETTING_MISSING;
  const char* setting_text = nullptr;
  bool built_in = false;        // WRENLO_USB not set: the IDs the build was made for
  UsbCableSetting setting;      // valid from USB_LIBRARY_FAILED on
  std::uint8_t device_bus = 0;  // the matching device, from USB_NO_PERMISSION on
  std::uint8_t device_address = 0;
  const char* step = nullptr;    // what was being done, for USB_DEVICE_FAILED and USB_NOT_THE_CABLE
  const char* detail = nullptr;  // libusb's name for the error, where there is one
};

// The device a setting asks for, as the messages name it: "ffff:c0de", or
// with a place "ffff:c0de at bus 1 address 4" (GROUP "bus", MEMBER
// "address"; Windows says "hub" and "port").
std::string wanted_device_text(const UsbCableSetting& setting, const char* group, const char* member);

// Writes the explanation as one line, with its line break, into out
// (always terminated; cut short if size is too small). Returns the length
// the full line needs, as snprintf does.
int format_usb_not_found(const UsbNotFoundReport& report, char* out, std::size_t size);
