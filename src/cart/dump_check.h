// Knowing what was dumped or sent: the data a command moves is watched as
// it streams (its CRC32 and SHA-1, the first 0xC0 bytes of a dump from the
// start of the ROM), and described once the command's data file is done:
// the hash line, the ROM header of a dump, the dump database's answer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "run/run_request.h"

// A command's data starts to move; `rom_from_start`: it is the ROM from
// offset 0, whose header is kept as it passes.
void watch_data_begin(bool rom_from_start);

// The bytes of the data file (written to it, or read from it and sent), in
// order; never padding.
void watch_data(const std::uint8_t* bytes, std::size_t size);

// The dump is the whole ROM: the database, when one is named, is opened
// now and asked once the dump is complete.
void watch_whole_rom();

// After the data file was finished: the hash line, the header of a dump
// from offset 0, the database line. Nothing when no data moved.
void describe_data();

// fw at offset 0: decodes and shows the header of the file about to be
// written, then puts the file back at its first byte. Writing goes on
// whatever it says.
void check_file_header(const RunRequest& request);
