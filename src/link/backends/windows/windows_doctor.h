#pragma once

#include "link/cable_backend.h"

// `wrenlo doctor` on Windows, for either way to the cable: the cable's
// driver's device interface, WRENLO_USB, and the USB devices it names (or,
// without it, those a cable bound to a generic USB driver could be), each
// with the driver bound to it and what to do about it. Nothing is opened.
void check_windows_cable(void (*report)(const CableCheck& check));
