// The host service loop: once a program of the user's runs on the handheld,
// the tool is its console and file host until the process is stopped.
#pragma once

#include <cstdint>

#include "services/host_requests.h"

// Time between REG_STATUS reads while the target has no request for us.
constexpr unsigned SERVICE_POLL_PAUSE_MS = 100;

// Serves requests forever; the run ends only from outside (or through a
// link failure, which ends it with the link's message).
[[noreturn]] void serve_program();

// One turn of the loop: a REG_STATUS read, then either the 100 ms pause or
// one whole request. Separate so the loop can be driven step by step.
void serve_next_request();
