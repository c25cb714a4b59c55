// The recovery file of `fw --erase`: before the first erase block is
// erased, the whole span of blocks the write covers is written, as it must
// look afterwards, to a file in the state directory and put on the disk.
// Whatever cuts the run short after that, the file and one command
// (`wrenlo fw --erase FILE START LENGTH`) bring the blocks back. It is
// removed once the write and its read-back are complete.
//
// Named fw-erase-YYYYMMDD-HHMMSS-0xSTART-0xLENGTH.bin (local time; the span
// in upper-case hex), directly in the state directory.
#pragma once

#include <cstdint>
#include <cstdio>

#include "run/run_request.h"

// At the start of a cartridge command: one line when the state directory
// holds a recovery file, with the command that uses it.
void note_recovery_files();

// Whether the data file is the recovery file of exactly the span
// [start, start + length), in the state directory: a run of the command a
// cut-short write printed. That file then serves as the run's own recovery
// file, and is removed when the write completes.
bool adopt_recovery_file(const RunRequest& request, std::int64_t start, std::int64_t length);

// Creates the recovery file of the span, opened for writing and reading
// back; until it is sealed, a failed run removes it. Ends the run
// (RunFailure::file), with the reason, when it cannot be created: nothing
// has been erased then.
std::FILE* create_recovery_file(std::int64_t start, std::int64_t length);

// The whole span is in the file: on the disk, with its name in the
// directory. From now on a failed run names it and the command that
// finishes the write. Ends the run (RunFailure::file) when it cannot be
// synced.
void seal_recovery_file();

// The write and its read-back are complete: the file is removed.
void finish_recovery_file();
