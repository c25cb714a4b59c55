// What the command line yields (src/cli/command_line.cpp reads it; the run
// sequence opens its files): the mode and the request the later steps use.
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
  MODE_FV = 9,    // compare a file with the flash ROM, nothing written
  MODE_SV = 10,   // compare a file with the save memory, nothing written
  MODE_DOCTOR = 11,  // check what a run needs, sending nothing to any device
  MODE_RECOVER = 12, // the journal's entries applied (with --list or --discard: no cable)
};

// Modes 1 to 6 and 8 to 10 talk to the loader; 0 and 7 upload and serve a
// program; 11 talks to nothing; 12 talks to the loader unless it only
// lists or discards (the run sequence tells).
inline bool is_cartridge_mode(RunMode mode) { return mode != MODE_PGM && mode != MODE_RTC && mode != MODE_DOCTOR; }

struct RunRequest {
  RunMode mode = MODE_PGM;
  std::int32_t image_length = 0;
  const char* program_file_name = nullptr;  // the program modes: the file as typed (MODE_RTC: or the default)
  std::FILE* data_file = nullptr;           // none for MODE_FE, MODE_INFO and the program modes
  const char* data_file_name = nullptr;     // as typed, for messages; MODE_INFO: the file whose header is shown
  std::int32_t data_file_size = 0;          // the modes that read their data file (fw, sw, fa, fv, sv)
  std::int32_t start_offset = -1;           // -1: not given
  std::int32_t length = -1;                 // -1: not given; bytes, multiplier applied
};
