#pragma once

#include "link/cable_backend.h"

// The backend for a real cable on USB.
const CableBackend& usb_backend();

// The USB library in use, as "libusb 1.0.26", for --version (libusb
// builds only).
const char* usb_library_version();
