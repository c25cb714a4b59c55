// Every cable backend the tool has, and how a run picks one. Each backend is
// one table of operations (link/cable_backend.h) in a folder of its own:
//
// | Backend (its name) | Table                                       | Built when                             |
// |--------------------|---------------------------------------------|----------------------------------------|
// | "virtual cable"    | posix/vcable_backend.cpp                    | POSIX                                  |
// | "libusb"           | libusb/usb_backend_libusb.cpp               | POSIX, libusb-1.0 found (libusb.cmake) |
// | "no USB"           | usb_unavailable/usb_backend_unavailable.cpp | POSIX, without libusb-1.0              |
// | "Windows driver"   | windows/windows_backend.cpp                 | Windows, the driver's interface there  |
// | "WinUSB"           | windows/winusb_backend.cpp                  | Windows                                |
//
// The build compiles the tables of its platform and this list; the list
// below picks the first entry whose condition holds, and the link asks it
// once per run (link/cable_connect.cpp keeps the answer).
// Over the one picked:
// - with --trace, the traced backend (link/traced_backend.cpp) stands in
//   front of it and records every call into the trace;
// - tests and fuzz targets put their own table in place instead, through
//   use_cable_backend (tests/support/recording_backend.cpp,
//   fuzz/fake_cable.cpp; the fuzz build leaves this file out).
#include <cstdlib>

#include "link/cable_backend.h"

#ifdef _WIN32
#include "link/backends/windows/windows_backend.h"
#include "link/backends/windows/winusb_backend.h"
#else
#include "link/backends/posix/vcable_backend.h"
#include "link/backends/usb_backend.h"
#endif

namespace {

struct BackendEntry {
  const CableBackend& (*table)();
  bool (*chosen)();  // whether this run uses it
};

bool always() { return true; }

#ifndef _WIN32
// WRENLO_CABLE names the socket of a virtual cable's peer.
bool virtual_cable_asked() { return std::getenv(VCABLE_ENVIRONMENT_VARIABLE) != nullptr; }
#endif

constexpr BackendEntry BACKENDS[] = {
#ifdef _WIN32
    // The cable's own driver when its device interface is present, else a
    // cable bound to WinUSB, named by WRENLO_USB.
    {windows_backend, cable_driver_present},
    {winusb_backend, always},
#else
    {vcable_backend, virtual_cable_asked},
    {usb_backend, always},  // "libusb", or "no USB" in a build without libusb-1.0
#endif
};

// What each backend reads from the environment. The Windows build has no
// virtual cable, and reads the cable's IDs only for WinUSB.
const BackendSetting SETTINGS[] = {
#ifdef _WIN32
    {"WRENLO_USB",
     "the cable's IDs for WinUSB: vvvv:pppp or vvvv:pppp@hub.port (used only when the cable's own driver is not "
     "installed)"},
#else
    {VCABLE_ENVIRONMENT_VARIABLE, "path of a Unix socket: use the virtual cable (the simulator) instead of USB"},
    {"WRENLO_USB", "the USB cable's IDs as lsusb shows them: vvvv:pppp, or vvvv:pppp@bus.address"},
#endif
};

}  // namespace

const BackendSetting* backend_settings(std::size_t* count) {
  *count = sizeof SETTINGS / sizeof SETTINGS[0];
  return SETTINGS;
}

const char* backend_usb_library() {
#ifdef WRENLO_HAVE_LIBUSB
  return usb_library_version();
#else
  return nullptr;
#endif
}

const CableBackend& platform_cable_backend() {
  for (const BackendEntry& entry : BACKENDS) {
    if (entry.chosen()) return entry.table();
  }
  return BACKENDS[sizeof BACKENDS / sizeof BACKENDS[0] - 1].table();  // the last entry is always chosen
}
