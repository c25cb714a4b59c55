// What the shared USB messages point at, on Windows: the zip puts the
// docs folder beside wrenlo.exe, and there is no udev rule. Built-in IDs
// are a package setting of the Linux build only.
#include "link/backends/libusb/usb_documents.h"

const char* udev_rule_document() { return ""; }

const char* usb_document() { return "docs\\usb.md beside wrenlo.exe"; }

const char* built_in_usb_ids() { return nullptr; }

const char* usb_setting_in_use(const char* setting_text, bool* built_in) {
  *built_in = false;
  return setting_text;
}
