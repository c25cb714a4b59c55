#pragma once

#include "link/cable_backend.h"

// Set to a socket path, it selects the virtual cable.
extern const char* const VCABLE_ENVIRONMENT_VARIABLE;

const CableBackend& vcable_backend();
