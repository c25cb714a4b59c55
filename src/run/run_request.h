// What the command line yields: the mode and the request the later steps use.
#pragma once

#include <cstdint>
#include <cstdio>

enum RunMode : int {
  MODE_PGM = 0,
  MODE_FR = 1,
  MODE_FW = 2,
  MODE_SR = 3,
  MODE_SW = 4,
  MODE_FE = 5,
  MODE_FA = 6,
  MODE_RTC = 7,
  MODE_INFO = 8,  // identify and show the ROM header (with a file: no cable)
};

// Modes 1 to 6 and 8 talk to the loader; 0 and 7 upload and serve a program.
inline bool is_cartridge_mode(RunMode mode) { return mode != MODE_PGM && mode != MODE_RTC; }

struct RunRequest {
  RunMode mode = MODE_PGM;
  std::int32_t image_length = 0;
  std::FILE* data_file = nullptr;        // none for MODE_FE and the program modes
  const char* data_file_name = nullptr;  // as typed, for messages
  std::int32_t data_file_size = 0;       // MODE_FW, MODE_SW, MODE_FA only
  std::int32_t start_offset = -1;        // -1: not given
  std::int32_t length = -1;              // -1: not given; bytes, multiplier applied
};
