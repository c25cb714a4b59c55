// Where a command's range meets the end of the device it works on (the ROM
// or the save memory) and the end of its data file: the defaults of an
// omitted start or length and every cut, with its notice, written once.
// Nothing before the start of the device or past its end is ever read or
// written.
#pragma once

#include <cstdint>

#include "run/run_request.h"

// What the range is for; it picks the words of the notices.
enum class RangeUse { read, flash_write, save_write, compare };

// The start given on the command line, or 0.
std::int32_t range_start(const RunRequest& request);

// The length given on the command line, or `whole`.
std::int32_t range_length(const RunRequest& request, std::int32_t whole);

// Refuses a start at or past the end, before anything is asked of the
// loader. `device` names it ("the ROM"), `done` the verb ("read").
void refuse_start_past_end(std::int32_t start, std::int32_t device_size, const char* device, const char* done);

// The length cut, with a notice, to what lies between `start` and the end
// of the device. Differences are taken modulo 2^32, as the cartridge takes
// them; a caller has refused a start past the end.
std::int32_t length_within_device(RangeUse use, std::int32_t length, std::int32_t start, std::int32_t device_size);

// The length cut, with a notice, to the data file's size.
std::int32_t length_within_file(RangeUse use, std::int32_t length, std::int32_t file_size);
