#include "services/clock_stamp.h"

#include "run/messages.h"

namespace {

std::uint8_t byte_of(int value) { return static_cast<std::uint8_t>(value); }

}  // namespace

void stamp_clock_at(std::uint8_t* image, const std::tm& local) {
  std::uint8_t* stamp = image + CLOCK_STAMP_OFFSET;
  // "RTCD" marks the stamp for the clock program; the numbers are binary, not BCD.
  stamp[0] = 'R';
  stamp[1] = 'T';
  stamp[2] = 'C';
  stamp[3] = 'D';
  stamp[4] = byte_of((local.tm_year % 100 + 100) % 100);
  stamp[5] = byte_of(local.tm_mon + 1);
  stamp[6] = byte_of(local.tm_mday);
  stamp[7] = byte_of(local.tm_wday);  // Sunday = 0
  stamp[8] = byte_of(local.tm_hour);
  stamp[9] = byte_of(local.tm_min);
  stamp[10] = byte_of(local.tm_sec);
  stamp[11] = 0;

  say("%04d/%02d/%02d ", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  say("%02d:%02d:%02d \n", local.tm_hour, local.tm_min, local.tm_sec);
  // A program mode never ends by itself, so the line must not wait in a buffer.
  flush_messages();
}

void stamp_clock(std::uint8_t* image) {
  // One reading of the clock for both the stamp and the printed line.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (const std::tm* converted = std::localtime(&now)) local = *converted;
  stamp_clock_at(image, local);
}
