#pragma once

#include "link/cable_backend.h"

// The backend for a real cable on USB.
const CableBackend& usb_backend();
