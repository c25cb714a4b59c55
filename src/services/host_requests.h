// The host service protocol's request codes, spoken by a program running on
// the handheld (and by the simulator's virtual target).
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
  HOST_EXIT = 0xF0F0F006,   // status: the host ends with its low 8 bits; no reply
  HOST_IDLE = 0x5555AAAA,   // the link's idle word: no request
};
