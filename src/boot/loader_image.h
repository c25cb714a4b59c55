// The loader image the cartridge commands upload, built from two firmware
// files that the tool only carries.
#pragma once

#include <cstdint>

constexpr std::int32_t LOADER_HALF_SIZE = 0x8000;

// Fills the image buffer and returns the image length (0x8000 plus the
// bytes of the second file). Ends the run when a file cannot be opened;
// the line on standard error that says why ends with LOADER_DOCTOR_HINT.
std::int32_t build_loader_image();
extern const char* const LOADER_DOCTOR_HINT;

// The two files under the directory that stands for c: (see loader_root()).
// which: 0 for the first (wramloader), 1 for the second (fwbulib_hs).
const char* loader_file_path(int which);
