// The clock stamp: its twelve bytes and its printed line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "recording_backend.h"
#include "services/clock_stamp.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Checks the clock stamp that is written into an image at 0xA0, once for fixed times and once for
// the current time. local_time builds the fixed ones from calendar values, taking off the 1900 and
// the 1 that std::tm expects; it does not normalise, so the weekday must be given correctly by the
// caller. The fixed cases compare the whole stamp, while the current time is only known from the
// printed line, so that line supplies the expected bytes.
std::tm local_time(int year, int month, int day, int weekday, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_wday = weekday;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(ClockStamp, BytesAndLineForAGivenTime) {
  struct Case {
    std::tm time;
    Bytes stamp;
    std::string line;
  };
  // After the four letters come year modulo 100, month, day, weekday from Sunday as 0, hour,
  // minute, second and a zero, in plain binary: 23:59:07 is 17 3B 07. The line keeps the full
  // year, so 2124 prints whole but is stored as 0x18, which is 24.
  const Case cases[] = {
      {local_time(2010, 8, 1, 0, 23, 59, 7), {0x52, 0x54, 0x43, 0x44, 0x0A, 0x08, 0x01, 0x00, 0x17, 0x3B, 0x07, 0x00},
       "2010/08/01 23:59:07 \n"},
      {local_time(2000, 12, 31, 0, 0, 0, 0), {0x52, 0x54, 0x43, 0x44, 0x00, 0x0C, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00},
       "2000/12/31 00:00:00 \n"},
      {local_time(1999, 1, 9, 6, 9, 5, 59), {0x52, 0x54, 0x43, 0x44, 0x63, 0x01, 0x09, 0x06, 0x09, 0x05, 0x3B, 0x00},
       "1999/01/09 09:05:59 \n"},
      {local_time(2124, 2, 29, 2, 12, 30, 45), {0x52, 0x54, 0x43, 0x44, 0x18, 0x02, 0x1D, 0x02, 0x0C, 0x1E, 0x2D, 0x00},
       "2124/02/29 12:30:45 \n"},
  };
  for (const Case& c : cases) {
    // A title and bytes around it that must survive.
    std::vector<std::uint8_t> image(0x200, 0xEE);
    std::memcpy(image.data() + CLOCK_STAMP_OFFSET, "GAMETITLE123", CLOCK_STAMP_SIZE);
    ::testing::internal::CaptureStdout();
    stamp_clock_at(image.data(), c.time);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.line);
    EXPECT_EQ(Bytes(image.begin() + 0xA0, image.begin() + 0xAC), c.stamp) << c.line;
    // The filler on both sides must be intact, which shows that the stamp stays within its twelve
    // bytes.
    EXPECT_EQ(std::count(image.begin(), image.begin() + 0xA0, 0xEE), 0xA0) << c.line;
    EXPECT_EQ(std::count(image.begin() + 0xAC, image.end(), 0xEE), 0x200 - 0xAC) << c.line;
  }
}

TEST(ClockStamp, NowStampsWhatItPrints) {
  std::vector<std::uint8_t> image(0x100, 0);
  ::testing::internal::CaptureStdout();
  stamp_clock(image.data());
  const std::string line = ::testing::internal::GetCapturedStdout();
  int year, month, day, hour, minute, second;
  // %2c skips no white space and adds no terminator, so the third, zeroed byte ends the string.
  char tail[3] = {};
  ASSERT_EQ(std::sscanf(line.c_str(), "%4d/%2d/%2d %2d:%2d:%2d%2c", &year, &month, &day, &hour, &minute, &second, tail), 7)
      << line;
  EXPECT_EQ(std::string(tail), " \n");
  // %2d also accepts a single digit, so the length check is what catches a missing leading zero.
  EXPECT_EQ(line.size(), std::string("2010/08/01 23:59:07 \n").size());
  const Bytes expected = {'R', 'T', 'C', 'D',
                          static_cast<std::uint8_t>(year % 100), static_cast<std::uint8_t>(month),
                          static_cast<std::uint8_t>(day)};
  EXPECT_EQ(Bytes(image.begin() + 0xA0, image.begin() + 0xA7), expected);
  EXPECT_EQ(Bytes(image.begin() + 0xA8, image.begin() + 0xAC),
            (Bytes{static_cast<std::uint8_t>(hour), static_cast<std::uint8_t>(minute),
                   static_cast<std::uint8_t>(second), 0}));
  // The weekday is not in the printed line, so only its range can be checked.
  EXPECT_LE(image[0xA7], 6);
}

}  // namespace
