// Progress of a transfer. Into a file or a pipe: one character per chunk or
// block, as the tool has always printed, written out at most every 100 ms
// (and the first of each phase at once, and before every message, every
// command that changes the cartridge and the end of the run), so a killed
// run's log holds all but the marks of its last 100 ms. On a terminal: one line that redraws itself in place of the
// marks, with the operation, bytes done of the total, percent, rate and
// time left, fitted to the terminal's width, at most about ten times a
// second, and once more with the final figures when the total is reached.
#pragma once

#include <cstdint>

// A new phase of a command (reading, writing, verifying, erasing) and the
// bytes it will move. On a terminal, a line left by the phase before is
// ended first.
void progress_start(const char* operation, std::int64_t total_bytes);

// One chunk or block done: `mark` in a file or pipe, `bytes` counted
// towards the total on a terminal.
void print_progress(char mark, std::int64_t bytes);
