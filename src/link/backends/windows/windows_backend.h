#pragma once

#include <guiddef.h>

#include "link/cable_backend.h"

// The device interface class the cable's own driver registers.
extern const GUID CABLE_INTERFACE_GUID;

// The cable through its Windows kernel driver: SetupAPI finds the device
// interface, and each pipe is a file named after the device path.
const CableBackend& windows_backend();

// The pipe name for a device path: PIPE_NAME_FORMAT filled with the path,
// interface 0 and the pipe number. Returns false when it does not fit the
// 256-character name buffer.
constexpr std::size_t PIPE_NAME_SIZE = 256;
bool format_pipe_name(char (&name)[PIPE_NAME_SIZE], const char* device_path, int pipe_number);

// Whether a device interface of the cable's own driver is present: then a
// run uses the driver, else WinUSB.
bool cable_driver_present();

// `wrenlo doctor`'s line for the driver's device interface. None present is
// fine when WinUSB reaches the cable instead.
void report_cable_driver_interface(void (*report)(const CableCheck& check), bool winusb_reaches_cable);
