// A doctor's check as a backend composes it: its texts as strings, sent as
// the CableCheck the seam takes. Shared by the libusb and the Windows
// doctors, whose device records differ but say the same of a device.
#pragma once

#include <cstdint>
#include <string>

#include "link/cable_backend.h"

// What a check says; the texts live until the next check is sent.
struct CheckText {
  std::string subject, finding, fix, path;
};

// The device a check is about, as the check reports it.
struct CheckedDevice {
  std::uint16_t vendor_id;
  std::uint16_t product_id;
  std::uint8_t bus;
  std::uint8_t address;
  int may_open;  // 1 yes, 0 no, -1 not known
};

inline void send_check(void (*report)(const CableCheck&), const char* name, bool ok, const CheckText& text,
                       const CheckedDevice* device, bool named) {
  CableCheck check{};
  check.check = name;
  check.ok = ok;
  check.subject = text.subject.c_str();
  check.finding = text.finding.c_str();
  check.fix = text.fix.empty() ? nullptr : text.fix.c_str();
  check.path = text.path.empty() ? nullptr : text.path.c_str();
  if (device != nullptr) {
    check.has_device = true;
    check.vendor_id = device->vendor_id;
    check.product_id = device->product_id;
    check.bus = device->bus;
    check.address = device->address;
    check.may_open = device->may_open;
    check.named = named;
  }
  report(check);
}
