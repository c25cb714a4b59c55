/*
 * Queues replies in order: a ring of segment records describes byte runs laid end to end in one
 * staging array. A producer reserves a run and fills it; the consumer looks at the front segment
 * and pops it. The state is file-wide and unlocked, so the process has a single queue.
 */
#include "sim/sim_in_pipe.h"

#include <cstdlib>

#include "link/byte_order.h"
#include "sim/sim_frames.h"

namespace sim {

namespace {

struct Segment {
  std::size_t offset;
  std::uint32_t length;
  // Kept as a pointer, so the text must outlive the segment.
  const char* what;
};
constexpr std::size_t MAX_SEGMENTS = 8;
Segment segments[MAX_SEGMENTS];
std::size_t segment_head = 0;
std::size_t segment_count = 0;
// Replies are staged here; the largest is one transfer of 65535 words.
std::uint8_t staging[MAX_FRAME_PAYLOAD + 64];
std::size_t staging_used = 0;

}  // namespace

bool in_pipe_has_room(std::uint32_t length) {
  return segment_count < MAX_SEGMENTS && staging_used + length <= sizeof staging;
}

std::uint8_t* in_pipe_reserve(std::uint32_t length, const char* what) {
  // No exchange queues more than two replies or one transfer's worth of bytes.
  if (!in_pipe_has_room(length)) std::abort();
  std::size_t offset = staging_used;
  staging_used += length;
  // With the head at 6 and 3 segments waiting, the new record goes to (6 + 3) % 8 = 1.
  std::size_t slot = (segment_head + segment_count) % MAX_SEGMENTS;
  segments[slot] = {offset, length, what};
  ++segment_count;
  return staging + offset;
}

void in_pipe_put_words(const std::uint32_t* words, std::uint32_t count, const char* what) {
  std::uint8_t* out = in_pipe_reserve(count * 4, what);
  for (std::uint32_t i = 0; i < count; ++i) store_le32(out + 4 * i, words[i]);
}

std::size_t in_pipe_segments() { return segment_count; }

InPipeSegment in_pipe_front() {
  const Segment& front = segments[segment_head];
  return {staging + front.offset, front.length, front.what};
}

void in_pipe_pop() {
  segment_head = (segment_head + 1) % MAX_SEGMENTS;
  --segment_count;
  // Staging space comes back only when the queue runs empty; popping one of two segments frees a
  // record but no bytes.
  if (segment_count == 0) {
    segment_head = 0;
    staging_used = 0;
  }
}

void in_pipe_clear() {
  segment_head = 0;
  segment_count = 0;
  staging_used = 0;
}

}  // namespace sim
