// The target script's text: what a user program on the handheld asks of the
// host (print, open, read, write, seek, close, exit, idle, raw words), one request
// per line of a small text file, parsed into entries the player walks
// through. docs/simulator.md describes the format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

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
  SCRIPT_EXIT,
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
  std::uint32_t value = 0;          // open: mode; read, write: byte count; seek: offset; word: the word; wait: polls;
                                    // exit: the status
  std::uint32_t origin = 0;         // seek
  ScriptDescriptor fd;
  bool close = false;               // end close
};

// Parses a script. On error returns false with "line N: ..." in *error.
bool parse_target_script(const std::string& text, std::vector<ScriptEntry>* entries, std::string* error);

// Reads and parses the script file at path. On error returns false with the
// path in the message.
bool load_target_script(const std::string& path, std::vector<ScriptEntry>* entries, std::string* error);

}  // namespace sim
