// The command line: banner, usage text, numbers, command words, the image
// and the data file. Everything here happens before the cable is looked for.
#pragma once

#include <cstdint>

#include "run/run_request.h"

extern const char* const BANNER;
void print_banner();
void print_usage();

// Converts one argument: decimal, or hexadecimal after "0x" or "0X"; with
// with_multiplier, one K or M (or KB, MB, any case) after the digits scales
// it. -1 and 0xFFFFFFFF give -1, "not given". Returns false for a text that
// would be misread: no digits, stray characters, a value or product beyond
// 32 bits, a negative number below -0x80000000 or with a multiplier.
bool parse_number(const char* text, bool with_multiplier, std::int32_t* result);

// Whether the command line (options already taken out) sends the data of
// fr or sr to standard output ("-" as the file name).
bool data_goes_to_standard_output(int argc, char** argv);

// Reads the command line into `request`, filling the image buffer and
// opening the data file. Returns 0, or -1 after printing the usage text;
// the fatal conditions found here end the run at once.
int read_command_line(int argc, char** argv, RunRequest& request);

constexpr std::int32_t MAX_PROGRAM_IMAGE = 0x40000;
extern const char* const DEFAULT_CLOCK_PROGRAM;
