// Windows has one way to the cable: its driver.
#include "link/backends/windows/windows_backend.h"

const CableBackend& platform_cable_backend() { return windows_backend(); }
