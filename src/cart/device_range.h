// Where a command's range meets the end of the device it works on (the ROM
// or the save memory): nothing before the start of the device or past its
// end is ever read or written.
#pragma once

#include <cstdint>

// Refuses a start at or past the end, before anything is asked of the
// loader. `device` names it ("the ROM"), `done` the verb ("read").
void refuse_start_past_end(std::int32_t start, std::int32_t device_size, const char* device, const char* done);

// A read's length, cut with a notice to what lies between the start and the
// end of the device.
std::int32_t read_length_within(std::int32_t length, std::int32_t start, std::int32_t device_size);
