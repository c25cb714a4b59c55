// The target script: what a user program on the handheld asks of the host
// through the host service protocol (print, open, read, write, seek, close,
// idle, raw words), one request per line of a small text file, and the
// results file in which the simulator records every reply the host gave.
// docs/simulator.md describes both formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "services/host_requests.h"


enum ScriptKind {
  SCRIPT_PRINT,
  SCRIPT_OPEN,
  SCRIPT_CLOSE,
  SCRIPT_READ,
  SCRIPT_WRITE,
  SCRIPT_SEEK,
  SCRIPT_IDLE,
  SCRIPT_WORD,
  SCRIPT_WAIT,
  SCRIPT_END,
};

// A descriptor as the script names it: a number, or the reply to the Nth
// open of the run (1-based).
struct ScriptDescriptor {
  bool from_open = false;
  std::uint32_t value = 0;
};

struct ScriptEntry {
  ScriptKind kind = SCRIPT_IDLE;
  int line = 0;
  std::vector<std::uint8_t> block;  // print text, open name, write data: words x 4 bytes, zero-padded
  std::uint32_t words = 0;          // words in block
  std::uint32_t value = 0;          // open: mode; read, write: byte count; seek: offset; word: the word; wait: polls
  std::uint32_t origin = 0;         // seek
  ScriptDescriptor fd;
  bool close = false;               // end close
};

// Parses a script. On error returns false with "line N: ..." in *error.
bool parse_target_script(const std::string& text, std::vector<ScriptEntry>* entries, std::string* error);

// Loads the script the simulator plays (an empty script when path is empty)
// and opens the results file (none when path is empty).
bool script_load(const std::string& path, std::string* error);
bool script_open_results(const std::string& path, std::string* error);
void script_close_results();

// One tool run: the script starts afresh in every run that reaches it.
void script_connection_begin(std::uint64_t connection);
void script_connection_end();
void script_start();
bool script_started();
// A REG_STATUS poll: true when a request is ready (bit 2 clear).
bool script_poll();
bool script_in_request();
// After `end close`: the simulator closes the connection at the next frame.
bool script_close_pending();

bool script_read_header(std::uint32_t words);   // false after a violation
bool script_write_header(std::uint32_t words);
bool script_write_data(const std::uint8_t* data, std::uint32_t length);
void script_describe_expected(char* out, std::size_t size);
