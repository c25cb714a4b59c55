// The host service loop: once a program of the user's runs on the handheld,
// the tool is its console and file host until the process is stopped.
#pragma once

#include <cstdint>

// Request codes, the first word the target sends for each request.
enum HostRequest : std::uint32_t {
  HOST_PRINT = 0xF0F0F000,  // count, text words
  HOST_OPEN = 0xF0F0F001,   // count, name words, open mode -> descriptor or -1
  HOST_CLOSE = 0xF0F0F002,  // descriptor
  HOST_READ = 0xF0F0F003,   // descriptor, byte count -> n or -1, then the bytes
  HOST_WRITE = 0xF0F0F004,  // descriptor, byte count, data words
  HOST_SEEK = 0xF0F0F005,   // descriptor, offset, origin -> position or -1
  HOST_IDLE = 0x5555AAAA,   // the link's idle word: no request
};

// Time between REG_STATUS reads while the target has no request for us.
constexpr unsigned SERVICE_POLL_PAUSE_MS = 100;

// Serves requests forever; the run ends only from outside (or through a
// link failure, which ends it with the link's message).
[[noreturn]] void serve_program();

// One turn of the loop: a REG_STATUS read, then either the 100 ms pause or
// one whole request. Separate so the loop can be driven step by step.
void serve_next_request();
