// MODE_RTC: the PC's local date and time written into the clock program's
// header, where the program looks for it once it runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

constexpr std::size_t CLOCK_STAMP_OFFSET = 0xA0;
constexpr std::size_t CLOCK_STAMP_SIZE = 12;
// A clock program must be at least this long for the whole stamp to reach
// the handheld.
constexpr std::size_t CLOCK_STAMP_END = CLOCK_STAMP_OFFSET + CLOCK_STAMP_SIZE;

// Stamps the current local time into `image` and prints it on one line.
void stamp_clock(std::uint8_t* image);

// The same with a given broken-down local time.
void stamp_clock_at(std::uint8_t* image, const std::tm& local);
