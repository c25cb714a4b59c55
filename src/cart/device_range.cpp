/*
 * Fits a request's start and length to the device and the data file. Defaults fill in what was
 * omitted, and the two length functions give back the smaller bound with a notice, or the length
 * unchanged in silence. The start has to be refused before length_within_device subtracts it from
 * the device's size.
 */
#include "cart/device_range.h"

#include "run/messages.h"
#include "run/run_exit.h"

// -1 marks an omitted option, so an explicit 0 is kept as given, here and in range_length.
std::int32_t range_start(const RunRequest& request) { return request.start_offset == -1 ? 0 : request.start_offset; }

std::int32_t range_length(const RunRequest& request, std::int32_t whole) {
  return request.length == -1 ? whole : request.length;
}

void refuse_start_past_end(std::int32_t start, std::int32_t device_size, const char* device, const char* done) {
  if (start < device_size) return;
  say("Start 0x%X lies at or past the end of %s (0x%X bytes); nothing was %s.\n", static_cast<unsigned>(start), device,
      static_cast<unsigned>(device_size), done);
  fail_run(RunFailure::refused);
}

std::int32_t length_within_device(RangeUse use, std::int32_t length, std::int32_t start, std::int32_t device_size) {
  // Nothing beyond the device is read or written: it does not exist.
  const std::int32_t room =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(device_size) - static_cast<std::uint32_t>(start));
  // With a device of 0x100 bytes and a start of 0xC0, room is 0x40, so a length of 0x80 is cut to
  // 0x40.
  if (length <= room) return length;
  const unsigned asked = static_cast<unsigned>(length);
  switch (use) {
    case RangeUse::read: say("Read size(0x%X) is too big.\n", asked); break;
    case RangeUse::flash_write: say("Write size(0x%X) is too big.\n", asked); break;
    case RangeUse::save_write: say("Write size is longer than device.\n"); break;
    case RangeUse::compare: say("Compare size(0x%X) is too big.\n", asked); break;
  }
  return room;
}

std::int32_t length_within_file(RangeUse use, std::int32_t length, std::int32_t file_size) {
  if (length <= file_size) return length;
  say(use == RangeUse::compare ? "Compare size is larger than file size.\n" : "Write size is larger than file size.\n");
  return file_size;
}
