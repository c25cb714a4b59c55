// The simulator's frame parser fed any bytes, the way its server feeds it a
// socket buffer: frame after frame from the front, stopping at an error or
// where more bytes are needed. Every answer must stay within the bytes it
// was given and be consistent with them; the first input byte picks the
// longest W payload the parser accepts.
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "sim/sim_frames.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint32_t max_payload = data[0] & 1 ? sim::MAX_FRAME_PAYLOAD : data[0];
  // A copy of exactly the input's length, so a read past it is caught.
  const std::size_t length = size - 1;
  auto* bytes = static_cast<std::uint8_t*>(std::malloc(length > 0 ? length : 1));
  if (length > 0) std::memcpy(bytes, data + 1, length);

  std::size_t at = 0;
  for (;;) {
    sim::HostFrame frame;
    const sim::ParseResult parsed = sim::parse_host_frame(bytes + at, length - at, max_payload, &frame);
    if (parsed.status == sim::PARSE_ERROR) {
      if (parsed.error == nullptr || parsed.size != 0) fuzz_fail("an error without its sentence, or with a size");
      break;
    }
    if (parsed.status == sim::PARSE_NEED_MORE) {
      if (parsed.size <= length - at) fuzz_fail("asks for more bytes than it already has");
      break;
    }
    if (parsed.size < 2 || parsed.size > length - at) fuzz_fail("a frame size outside the bytes given");
    if (frame.type != bytes[at] || frame.pipe != bytes[at + 1]) fuzz_fail("type or pipe not from the frame's bytes");
    switch (frame.type) {
      case sim::FRAME_OPEN:
        if (parsed.size != 2) fuzz_fail("an O frame is 2 bytes");
        break;
      case sim::FRAME_PREPARE:
      case sim::FRAME_READ:
        if (parsed.size != 6 || frame.value != load_le32(bytes + at + 2)) fuzz_fail("a P or R frame is 6 bytes");
        break;
      case sim::FRAME_WRITE: {
        if (frame.value > max_payload || parsed.size != 6 + std::size_t{frame.value}) fuzz_fail("W frame length");
        if (frame.data != bytes + at + 6) fuzz_fail("W data not right after the header");
        volatile std::uint8_t sum = 0;
        for (std::uint32_t i = 0; i < frame.value; ++i) sum = static_cast<std::uint8_t>(sum + frame.data[i]);
        break;
      }
      default:
        fuzz_fail("a frame of an unknown type was accepted");
    }
    at += parsed.size;
  }
  std::free(bytes);
  return 0;
}
