// The seam between the link layer and a platform's way of reaching the
// cable. A backend is one table of operations; which one runs is decided by
// the build (and, on POSIX, by WRENLO_CABLE selecting the virtual cable), so
// the protocol code never tests for a platform. Backends include this header
// and what their platform needs, nothing else of the link layer.
#pragma once

#include <cstddef>
#include <cstdint>

// A pipe as a backend knows it; opaque to everything above the backends.
using PipeHandle = std::intptr_t;

// The driver request every freshly opened pipe receives (device type 0x22,
// function 2, buffered, any access).
constexpr std::uint32_t IOCTL_PREPARE_PIPE = 0x220008;

// One finding of a backend's look at the way to the cable, shown as one line
// "subject: finding" (then "; fix" when there is one).
struct CableCheck {
  const char* check;    // a stable word for --json: "virtual_cable", "usb_setting", "usb_device", ...
  bool ok;
  const char* subject;  // what was looked at: "virtual cable WRENLO_CABLE=/run/x.sock"
  const char* finding;  // "ok (...)", or what is wrong
  const char* fix;      // the command or file that fixes it; nullptr when none is needed
  const char* path;     // the socket, device node or file looked at; nullptr: none
  // A USB device (check "usb_device"): has_device and the fields below.
  bool has_device;
  std::uint16_t vendor_id;
  std::uint16_t product_id;
  std::uint8_t bus;
  std::uint8_t address;
  int may_open;  // whether this user may open it: 1 yes, 0 no, -1 not known
  bool named;    // the run's setting names it
};

struct CableBackend {
  const char* name;
  // Finds the cable and opens its device. 0: found; 1: not found.
  int (*find_cable)();
  // Opens pipe n of interface 0 as a blocking byte pipe. The handle comes
  // back as it is; a failed open shows up at the first transfer.
  PipeHandle (*open_pipe)(int pipe_number);
  // Sends IOCTL_PREPARE_PIPE (or what stands for it) to a freshly opened
  // pipe; its result is not looked at.
  void (*prepare_pipe)(PipeHandle pipe);
  // One blocking transfer each. Returns the bytes moved, or -1 on failure.
  std::int64_t (*write_pipe)(PipeHandle pipe, const void* data, std::size_t length);
  std::int64_t (*read_pipe)(PipeHandle pipe, void* data, std::size_t length);
  // Optional: one line on standard error telling the user what to check
  // when the cable was not found. May be nullptr.
  void (*explain_not_found)();
  // Optional (`wrenlo doctor`): looks at what a run would need to reach the
  // cable and reports each finding in order, without sending anything to
  // any device. May be nullptr.
  void (*check_cable)(void (*report)(const CableCheck& check));
};

// The backend the build chose for this run.
const CableBackend& platform_cable_backend();

// A setting (environment variable) a backend of this build reads, for the
// usage text.
struct BackendSetting {
  const char* name;
  const char* meaning;
};

// The settings the build's backends read, in the order of their list;
// `*count` of them.
const BackendSetting* backend_settings(std::size_t* count);

// The USB library the build's USB backend uses, as "libusb 1.0.26", for
// --version; nullptr when the build has none.
const char* backend_usb_library();

// The backend in use: the platform's unless a test put another in place.
const CableBackend& cable_backend();
void use_cable_backend(const CableBackend* backend);  // nullptr: the platform's
