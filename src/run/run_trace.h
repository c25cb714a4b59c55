// The trace of a run (--trace FILE): one line per operation on the cable's
// pipes, with the bytes that crossed them, so a run on a real cable can be
// looked at, and played back by the simulator, where nobody has the cable.
// docs/trace.md describes the format.
//
// Each line is written and flushed as its operation returns, so a run that
// hangs or crashes leaves every completed operation behind. Nothing of the
// user's PC goes in beyond the command line (less argv[0] and option values)
// and what crossed the cable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Creates FILE and writes the header line; the traced backend of
// link/traced_backend.cpp then writes a line per call below. `full`: every
// byte of every transfer (--trace-full); otherwise transfers longer than
// TRACE_SUMMARY_OVER bytes are summarised. `command_line` is what the trace
// records of the command line, one argument each. Ends the run when the file
// cannot be created.
void trace_start(const char* path, bool full, const char* backend_name, const std::vector<std::string>& command_line);

// Transfers longer than this are written as their first and last
// TRACE_SUMMARY_EDGE bytes and a CRC32 of the whole.
constexpr std::size_t TRACE_SUMMARY_OVER = 128;
constexpr std::size_t TRACE_SUMMARY_EDGE = 64;

// Microseconds since trace_start, on a clock that never goes back.
std::uint64_t trace_clock();

// One line each, for an operation that began at `began` (trace_clock) and
// has just returned.
void trace_find(std::uint64_t began, bool found);
void trace_open(std::uint64_t began, int pipe);
void trace_prepare(std::uint64_t began, int pipe, std::uint32_t code);
// `moved` as the backend returned it (-1: failed). A write's data is the
// `asked` bytes sent; a read's is the bytes that arrived.
void trace_write(std::uint64_t began, int pipe, const void* data, std::size_t asked, std::int64_t moved);
void trace_read(std::uint64_t began, int pipe, const void* data, std::size_t asked, std::int64_t moved);

// The last line, with the exit status and the recorded failure's word, and
// the file closed. Returns the status the run ends with: `status`, or -1
// (failure word `trace`, after a line that says why) when a run that went
// well could not write its whole trace. Nothing when no trace is asked for.
int trace_end(int status);
