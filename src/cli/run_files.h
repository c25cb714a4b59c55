// The files one run reads and writes, looked at together before any of them
// is opened: no output may land on another file of the run or in the state
// directory, and no name may be one the system would not take as typed.
#pragma once

#include <string>

#include "run/run_request.h"

// Ends the run, before anything is opened, when a name of the run cannot
// be taken as it stands, or when an output (the --trace file, the --junit report,
// the file of fr or sr) would replace another file of the run (the program, the data
// file, the --dat database, a loader file, the trace), by name or by the
// file it reaches, or lie in the state directory. `upper_cased_program` is
// the second name a program file is tried under ("" when none).
void check_run_files(const RunRequest& request, bool data_on_stdout, const std::string& upper_cased_program);
