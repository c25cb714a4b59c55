/*
 * Holds a command's range to the device size: a start at or past the end fails the run as refused,
 * while a length that is too long is only announced and cut.
 */
#include "cart/device_range.h"

#include "run/messages.h"
#include "run/run_exit.h"

void refuse_start_past_end(std::int32_t start, std::int32_t device_size, const char* device, const char* done) {
  if (start < device_size) return;
  say("Start 0x%X lies at or past the end of %s (0x%X bytes); nothing was %s.\n", static_cast<unsigned>(start), device,
      static_cast<unsigned>(device_size), done);
  fail_run(RunFailure::refused);
}

// Expects a start already checked by refuse_start_past_end, so the room is positive: 0x200 bytes
// from 0x300 of 0x400 become 0x100.
std::int32_t read_length_within(std::int32_t length, std::int32_t start, std::int32_t device_size) {
  // Nothing beyond the device is read: it does not exist.
  const std::int32_t room = device_size - start;
  if (length <= room) return length;
  say("Read size(0x%X) is too big.\n", static_cast<unsigned>(length));
  return room;
}
