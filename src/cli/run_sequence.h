// The whole run of one invocation, from argv to end_run: the command line
// read, its files and image prepared, then the cable, the upload, the
// identification and the command's job. Every run ends through end_run
// (src/run/run_exit.h), a usage error too; nothing returns from here.
#pragma once

#include <cstdint>

#include "run/run_request.h"

// The largest program image the program modes upload.
constexpr std::int32_t MAX_PROGRAM_IMAGE = 0x40000;

[[noreturn]] void run_tool(int argc, char** argv);

// The same run over a request the caller keeps (a harness that comes back
// from end_run closes the data file itself).
[[noreturn]] void run_tool_with(int argc, char** argv, RunRequest& request);

// The files of a command line that was taken, before the cable is looked
// for: the program file into the transfer buffer and --root (program
// modes), or the loader image and the data file (cartridge modes). A file
// that cannot be used ends the run.
void prepare_run(RunRequest& request);
