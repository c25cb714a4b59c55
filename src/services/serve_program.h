// The host service loop: once a program of the user's runs on the handheld,
// the tool is its console and file host until the program sends HOST_EXIT
// or the run is stopped (from outside, by --timeout, or by the link failing).
#pragma once

#include <cstdint>

#include "services/host_requests.h"

// Time between REG_STATUS reads while the target has no request for us:
// short at first, so a program that computes between requests is served
// at once, doubling up to the longest, so an idle one costs next to nothing.
constexpr unsigned SERVICE_POLL_FIRST_PAUSE_MS = 1;
constexpr unsigned SERVICE_POLL_PAUSE_MS = 100;

// Takes each of those pauses: sleep_ms, unless a test puts in its place a
// function that notes the pauses asked for.
extern void (*service_poll_pause)(unsigned milliseconds);

// Serves requests until the program ends the run; never returns.
[[noreturn]] void serve_program();

// One turn of the loop: a REG_STATUS read, then either a pause or one whole
// request. Separate so the loop can be driven step by step.
void serve_next_request();
