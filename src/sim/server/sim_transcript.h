// The transcript: one line per frame crossing the connection, in either
// direction, with its bytes in hex (format in docs/simulator.md).
#pragma once

#include <cstdint>
#include <string>

#include "sim/sim_frames.h"

namespace sim {

bool transcript_open(const std::string& path, std::string* error);  // empty path: no transcript
void transcript_close();
bool transcript_enabled();

void transcript_host_frame(std::uint64_t connection, std::uint64_t frame, const HostFrame& host);
void transcript_write_answer(std::uint64_t connection, std::uint64_t frame, std::uint32_t taken);
void transcript_read_answer(std::uint64_t connection, std::uint64_t frame, const std::uint8_t* data,
                            std::uint32_t length);
void transcript_push(std::uint64_t connection, std::uint64_t frame, std::uint8_t pipe, const std::uint8_t* data,
                     std::uint32_t length);
void transcript_note(std::uint64_t connection, const char* text);
void transcript_flush();

}  // namespace sim
