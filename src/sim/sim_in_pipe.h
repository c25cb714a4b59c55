// The in pipe: the replies the cable has for the host, one segment per host
// read, oldest first. Whatever runs on the target produces them (register
// replies, loader results and blocks, the target script's words); the server
// hands them to the host (an R answer, or D frames in push mode).
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

// A segment waiting for the host's read; `what` names it in violations.
struct InPipeSegment {
  const std::uint8_t* data;
  std::uint32_t length;
  const char* what;
};

// Whether a segment of `length` bytes fits beside those waiting.
bool in_pipe_has_room(std::uint32_t length);
// Producers reserve a segment and fill it at once.
std::uint8_t* in_pipe_reserve(std::uint32_t length, const char* what);
void in_pipe_put_words(const std::uint32_t* words, std::uint32_t count, const char* what);

std::size_t in_pipe_segments();
// The oldest segment; only while in_pipe_segments() > 0.
InPipeSegment in_pipe_front();
// The bytes of a popped segment stay valid until the next reserve.
void in_pipe_pop();
// Drops every segment (the end or the start of a connection).
void in_pipe_clear();

}  // namespace sim
