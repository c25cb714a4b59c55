// The one way a run ends. Every fatal condition, deep in the link or in an
// operation, comes here so the output file is handled in one place and
// the messages are flushed before the process goes.
#pragma once

#include "run/run_failure.h"

// Status -1 reaches the shell as 255. A run ended by stop_interrupted_run()
// ends by its signal after the report.
[[noreturn]] void end_run(int status);

// Records the cause and ends the run with status -1.
[[noreturn]] inline void fail_run(RunFailure cause) {
  note_run_failure(cause);
  end_run(-1);
}
