/*
 * Recognizes one host frame at the start of a byte range, keeping no state between calls. While
 * bytes are lacking, the caller gathers more and calls again from the same start. Nothing is
 * copied, so the payload pointer of a W frame is good only as long as the caller's bytes.
 */
#include "sim/sim_frames.h"

namespace sim {

ParseResult parse_host_frame(const std::uint8_t* bytes, std::size_t available, std::uint32_t max_payload,
                             HostFrame* frame) {
  ParseResult result;
  if (available < 1) {
    result.size = 1;
    return result;
  }
  std::size_t header = 0;
  switch (bytes[0]) {
    case FRAME_OPEN:
      header = 2;
      break;
    case FRAME_PREPARE:
    case FRAME_WRITE:
    case FRAME_READ:
      header = 6;
      break;
    default:
      result.status = PARSE_ERROR;
      result.error = "unknown frame type (expected O, P, W or R)";
      return result;
  }
  if (available < header) {
    result.size = header;
    return result;
  }
  HostFrame parsed;
  parsed.type = bytes[0];
  parsed.pipe = bytes[1];
  if (header == 6) parsed.value = load_le32(bytes + 2);
  std::size_t total = header;
  if (parsed.type == FRAME_WRITE) {
    // Tested before waiting for the payload, so an oversized length fails on the 6-byte header
    // alone.
    if (parsed.value > max_payload) {
      result.status = PARSE_ERROR;
      result.error = "W frame longer than any pipe write (at most 65535 words)";
      return result;
    }
    total += parsed.value;
    // A W frame with n = 8 asks for 1 byte, then 6, then 14.
    if (available < total) {
      result.size = total;
      return result;
    }
    parsed.data = bytes + header;
  }
  *frame = parsed;
  result.status = PARSE_FRAME;
  result.size = total;
  return result;
}

}  // namespace sim
