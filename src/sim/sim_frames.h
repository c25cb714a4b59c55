// vcable/1 framing as the peer sees it: the frames the host sends (O, P, W,
// R) and the peer's own frame codes. The parser is a pure function over a
// byte range, so it can be fed anything (a socket buffer, a fuzzer's input).
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/byte_order.h"
#include "link/link_messages.h"

namespace sim {

enum HostFrameType : std::uint8_t {
  FRAME_OPEN = 'O',     // u8 pipe
  FRAME_PREPARE = 'P',  // u8 pipe, u32 code
  FRAME_WRITE = 'W',    // u8 pipe, u32 n, n bytes
  FRAME_READ = 'R',     // u8 pipe, u32 n
};

constexpr std::uint8_t FRAME_PUSH = 'D';  // peer to host in push mode: u8 pipe, u32 n, n bytes

// The longest pipe write a host makes: one transfer of 65535 words.
constexpr std::uint32_t MAX_FRAME_PAYLOAD = MAX_TRANSFER_WORDS * 4;
// Room for the largest frame: header plus payload.
constexpr std::size_t MAX_HOST_FRAME = 6 + MAX_FRAME_PAYLOAD;

struct HostFrame {
  std::uint8_t type = 0;
  std::uint8_t pipe = 0;
  std::uint32_t value = 0;               // P: the prepare code; W, R: the length n
  const std::uint8_t* data = nullptr;    // W: the n bytes, pointing into the parsed range
};

enum ParseStatus { PARSE_NEED_MORE, PARSE_FRAME, PARSE_ERROR };

struct ParseResult {
  ParseStatus status = PARSE_NEED_MORE;
  // PARSE_FRAME: bytes the frame took. PARSE_NEED_MORE: bytes the frame
  // needs in all (at least available + 1). PARSE_ERROR: 0.
  std::size_t size = 0;
  const char* error = nullptr;  // PARSE_ERROR: what was wrong, one sentence
};

// Looks at the bytes at `bytes` (available of them) and tells whether they
// start with a complete host frame. Never reads past bytes + available.
// A W frame whose length exceeds max_payload is an error.
ParseResult parse_host_frame(const std::uint8_t* bytes, std::size_t available, std::uint32_t max_payload,
                             HostFrame* frame);

}  // namespace sim
