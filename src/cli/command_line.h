// The command line: banner, usage text, numbers, command words, the image
// and the data file. Everything here happens before the cable is looked for.
#pragma once

#include <cstdint>

#include "run/run_request.h"

extern const char* const BANNER;
void print_banner();
void print_usage();

// Converts one argument as the tool always has: "0x" (lower-case x only)
// selects base 16; a value too large for 32 bits gives -1; with_multiplier
// lets a K or M right after the digits scale the value.
std::int32_t parse_number(const char* text, bool with_multiplier);

// Reads the command line into `request`, filling the image buffer and
// opening the data file. Returns 0, or -1 after printing the usage text;
// the fatal conditions found here end the run at once.
int read_command_line(int argc, char** argv, RunRequest& request);

constexpr std::int32_t MAX_PROGRAM_IMAGE = 0x40000;
extern const char* const DEFAULT_CLOCK_PROGRAM;
