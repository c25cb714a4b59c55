#pragma once

#include "link/cable_backend.h"

// The cable through WinUSB (winusb.dll), for a cable bound to WinUSB rather
// than to its own driver: found by WRENLO_USB among the USB devices, pipe n
// is the n-th endpoint of interface 0, alternate setting 0.
const CableBackend& winusb_backend();

