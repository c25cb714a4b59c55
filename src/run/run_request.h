// What the command line yields (src/cli/command_line.cpp reads it; the run
// sequence opens its files): the mode and the request the later steps use.
#pragma once

#include <cstddef>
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
};

// Modes 1 to 6 and 8 to 10 talk to the loader; 0 and 7 upload and serve a
// program; 11 talks to nothing.
inline bool is_cartridge_mode(RunMode mode) { return mode != MODE_PGM && mode != MODE_RTC && mode != MODE_DOCTOR; }

// Room for a path the system gives back (a link's target, a temporary name).
constexpr std::size_t DATA_FILE_PATH_ROOM = 4096;

// A cartridge command's data file: the name as typed, and once prepare_run
// opened it (run/data_file.h) its stream and, for the files read, its size;
// for a read command's output written beside its target, the temporary
// name and the path it replaces when the run completes.
struct DataFile {
  const char* name = nullptr;   // as typed, for messages; MODE_INFO: the file whose header is shown
  std::FILE* stream = nullptr;  // none for MODE_FE, MODE_INFO and the program modes
  std::int32_t size = 0;        // the modes that read their data file (fw, sw, fa, fv, sv)
  char temp_name[DATA_FILE_PATH_ROOM] = {};  // empty: written in place (standard output, a FIFO, a device) or read
  char target[DATA_FILE_PATH_ROOM] = {};     // the file the output replaces (a symbolic link's file)
};

struct RunRequest {
  RunMode mode = MODE_PGM;
  std::int32_t image_length = 0;
  const char* program_file_name = nullptr;  // the program modes: the file as typed (MODE_RTC: or the default)
  DataFile data_file;
  std::int32_t start_offset = -1;           // -1: not given
  std::int32_t length = -1;                 // -1: not given; bytes, multiplier applied
};
