/*
 * Turns the WRENLO_USB text into IDs and an optional place, tests devices against them, and words
 * the message for each way the search can end. The parser walks one cursor through the text: each
 * reader moves it past the digits it took, and the parser then checks the character that must
 * follow. The message code only formats what the report holds, with the paths of the udev rule and
 * the USB document taken from usb_documents. No function here keeps state of its own between
 * calls.
 */
#include "link/backends/libusb/usb_setting.h"

#include <cstdio>

#include "link/backends/libusb/usb_documents.h"

namespace {

// The -1 also covers the terminating NUL, so the digit loop ends at the end of the text without
// knowing its length.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads 1 to 4 hexadecimal digits at *at, moving past them.
bool read_hex16(const char** at, std::uint16_t* value) {
  unsigned result = 0;
  int digits = 0;
  // "c0de" builds up as 12, 192, 3085, 49374. Four digits reach at most 0xFFFF, so the cast below
  // loses nothing.
  while (digits < 4 && hex_digit(**at) >= 0) {
    result = result * 16 + static_cast<unsigned>(hex_digit(**at));
    ++*at;
    ++digits;
  }
  if (digits == 0 || hex_digit(**at) >= 0) return false;  // none, or a fifth
  *value = static_cast<std::uint16_t>(result);
  return true;
}

// Reads 1 to 3 decimal digits at *at, moving past them; the value must lie
// within [low, high].
bool read_decimal(const char** at, unsigned low, unsigned high, std::uint8_t* value) {
  unsigned result = 0;
  int digits = 0;
  while (digits < 3 && **at >= '0' && **at <= '9') {
    result = result * 10 + static_cast<unsigned>(**at - '0');
    ++*at;
    ++digits;
  }
  // Leading zeros count towards the three digits: "005" is 5, but "0005" is refused at its fourth
  // digit.
  if (digits == 0 || (**at >= '0' && **at <= '9')) return false;
  // Checked while the value is still an unsigned of up to 999: narrowed first, 256 would turn into
  // 0 and pass as a bus.
  if (result < low || result > high) return false;
  *value = static_cast<std::uint8_t>(result);
  return true;
}

}  // namespace

bool parse_usb_setting(const char* text, UsbCableSetting* setting) {
  if (text == nullptr) return false;
  // Filled here and copied out only at the end, so a bad address after good IDs leaves *setting
  // untouched.
  UsbCableSetting result;
  const char* at = text;
  if (!read_hex16(&at, &result.vendor_id)) return false;
  // The cursor moves on even when the character is wrong, perhaps past the NUL, so a mismatch has
  // to return at once without another read.
  if (*at++ != ':') return false;
  if (!read_hex16(&at, &result.product_id)) return false;
  if (*at == '@') {
    ++at;
    result.has_location = true;
    if (!read_decimal(&at, 0, 255, &result.bus)) return false;
    if (*at++ != '.') return false;
    if (!read_decimal(&at, 1, 127, &result.address)) return false;
  }
  // Refuses whatever is left over, such as a trailing space, or a "." after a complete address.
  if (*at != '\0') return false;
  *setting = result;
  return true;
}

bool usb_device_matches(const UsbCableSetting& setting, std::uint16_t vendor_id, std::uint16_t product_id,
                        std::uint8_t bus, std::uint8_t address) {
  if (vendor_id != setting.vendor_id || product_id != setting.product_id) return false;
  // Without a place, bus and address are ignored, so two attached devices with the same IDs both
  // match.
  return !setting.has_location || (bus == setting.bus && address == setting.address);
}

std::string wanted_device_text(const UsbCableSetting& setting, const char* group, const char* member) {
  // The IDs, numbers and spacing take up to 22 characters, which leaves 73 for the two words;
  // longer ones are cut.
  char text[96];
  if (setting.has_location) {
    std::snprintf(text, sizeof text, "%04x:%04x at %s %u %s %u", setting.vendor_id, setting.product_id, group,
                  static_cast<unsigned>(setting.bus), member, static_cast<unsigned>(setting.address));
  } else {
    std::snprintf(text, sizeof text, "%04x:%04x", setting.vendor_id, setting.product_id);
  }
  return text;
}

int format_usb_not_found(const UsbNotFoundReport& report, char* out, std::size_t size) {
  const UsbCableSetting& s = report.setting;
  // Passing nullptr to %s is undefined, so both get a word that still fits the sentences below.
  const char* step = report.step != nullptr ? report.step : "use";
  const char* detail = report.detail != nullptr ? report.detail : "unknown error";
  // The device as a WRENLO_USB value, so the user can paste it.
  char device[64];
  std::snprintf(device, sizeof device, "%04x:%04x@%u.%u", s.vendor_id, s.product_id,
                static_cast<unsigned>(report.device_bus), static_cast<unsigned>(report.device_address));
  // The string needs a name of its own because wanted points into it until the message is written.
  const std::string wanted_text = wanted_device_text(s, "bus", "address");
  const char* wanted = wanted_text.c_str();

  switch (report.problem) {
    case USB_FOUND:
      return std::snprintf(out, size, "wrenlo: the USB cable was found.\n");
    case USB_SETTING_MISSING:
      return std::snprintf(out, size,
                           "wrenlo: WRENLO_USB is not set: set it to the cable's USB vendor and product IDs as "
                           "lsusb shows them, e.g. WRENLO_USB=1234:abcd (see %s).\n",
                           usb_document());
    case USB_SETTING_INVALID:
      return std::snprintf(out, size,
                           "wrenlo: WRENLO_USB=\"%s\" is not of the form vvvv:pppp or vvvv:pppp@bus.address "
                           "(hexadecimal IDs, decimal bus and address, as lsusb shows them).\n",
                           report.setting_text != nullptr ? report.setting_text : "");
    case USB_LIBRARY_FAILED:
      return std::snprintf(out, size, "wrenlo: libusb could not %s the USB devices (%s), so no cable can be reached.\n",
                           step, detail);
    case USB_NO_MATCHING_DEVICE:
      if (s.has_location) {
        return std::snprintf(out, size,
                             "wrenlo: no USB device %s is attached; the address changes each time the cable is "
                             "plugged in, so check lsusb and update WRENLO_USB.\n",
                             wanted);
      }
      if (report.built_in) {
        return std::snprintf(out, size,
                             "wrenlo: no USB device %s (the IDs this build was made for) is attached; plug the cable "
                             "in, or set WRENLO_USB if lsusb shows it with other IDs.\n",
                             wanted);
      }
      return std::snprintf(out, size,
                           "wrenlo: no USB device %s is attached; plug the cable in, or correct WRENLO_USB if "
                           "lsusb shows it with other IDs.\n",
                           wanted);
    case USB_NO_PERMISSION:
#if defined(__linux__)
      return std::snprintf(out, size,
                           "wrenlo: USB device %s is attached but this user may not open it: install the udev rule "
                           "%s with vendor %04x and product %04x filled in, then replug the cable (see %s).\n",
                           device, udev_rule_document(), s.vendor_id, s.product_id, usb_document());
#else
      return std::snprintf(out, size, "wrenlo: USB device %s is attached but this user may not open it (%s); see %s.\n",
                           device, detail, usb_document());
#endif
    case USB_INTERFACE_BUSY:
      return std::snprintf(out, size,
                           "wrenlo: USB device %s is in use: another program has claimed its interface 0; end it "
                           "and try again.\n",
                           device);
    case USB_NOT_THE_CABLE:
      // Here step is printed as the reason in parentheses, not as an action, so the caller has to
      // set it: the fallback would read "(use)".
      return std::snprintf(out, size,
                           "wrenlo: USB device %s does not look like the cable (%s); check that WRENLO_USB names "
                           "the cable's IDs.\n",
                           device, step);
    case USB_DEVICE_FAILED:
      return std::snprintf(out, size, "wrenlo: USB device %s could not be used: %s failed (%s).\n", device, step,
                           detail);
  }
  // Every case above returns, so only a value outside the enum gets here.
  return std::snprintf(out, size, "wrenlo: the USB cable was not found.\n");
}
