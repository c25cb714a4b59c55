// Reading a trace that wrenlo wrote with --trace (the format is in
// docs/trace.md): one operation per line, streamed from the file with one
// line of look-ahead, so a trace of any length replays in constant memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

enum TraceKind { TRACE_FIND, TRACE_OPEN, TRACE_PREPARE, TRACE_WRITE, TRACE_READ, TRACE_END };

struct TraceOp {
  TraceKind kind = TRACE_END;
  std::uint64_t line = 0;    // in the file, from 1 (the header)
  int pipe = -1;             // open, prepare, write, read
  std::uint32_t code = 0;    // prepare: the control code
  std::uint32_t asked = 0;   // write, read: the bytes asked for
  std::int64_t moved = 0;    // write, read: as the backend returned it; -1 failed
  int status = 0;            // end: the exit status
  // write: the bytes sent; read: the bytes that arrived. Hex digits, valid
  // until the next line is read.
  const char* hex = nullptr;
  std::size_t hex_digits = 0;

  std::size_t data_size() const { return hex_digits / 2; }
  // What the recorded transfer did: moved every byte, fewer, or failed.
  bool failed() const { return moved < 0 || moved > static_cast<std::int64_t>(asked); }
};

// Opens a trace and checks every line of it: the header and its format, the
// fields of each operation, and that every transfer's bytes are there (a
// summary trace, taken without --trace-full, cannot be replayed). False with
// a message that names the line.
bool trace_reader_open(const std::string& path, std::string* error);
void trace_reader_close();

// Back to the first operation after the header.
void trace_reader_rewind();
// The next operation, not yet taken; nullptr at the end of the file.
const TraceOp* trace_peek();
void trace_take();
// Whether the trace ends with an end line (the recorded run ended by itself,
// rather than being stopped or crashing), and that line's status.
bool trace_has_end(int* status);

// Decodes an operation's bytes into `out` (room for op.data_size()).
void trace_decode(const TraceOp& op, std::uint8_t* out);

// "a write of 3 bytes on pipe 0 (010100)", for messages.
std::string trace_describe(const TraceOp& op);

}  // namespace sim
