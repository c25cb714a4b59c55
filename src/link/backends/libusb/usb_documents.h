// What the USB messages point the user at, where this copy of wrenlo can
// find it: the udev rule and docs/usb.md as the package and `cmake
// --install` put them (under the prefix's share/doc/wrenlo), or the source
// tree's when the program runs from its build tree. And the cable's IDs
// when the build was made for one cable (WRENLO_UDEV_IDS).
#pragma once

// The udev rule to copy and fill in: the installed template, or with IDs
// built in the installed rule itself.
const char* udev_rule_document();

// docs/usb.md: remote logins, checking the access, the backend.
const char* usb_document();

// "vvvv:pppp", the IDs the build was made for; nullptr when it has none.
const char* built_in_usb_ids();

// The WRENLO_USB a run uses: the setting when it is there, else the
// build's IDs (then *built_in is true), else nullptr.
const char* usb_setting_in_use(const char* setting_text, bool* built_in);
