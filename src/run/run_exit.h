// The one way a run ends. Every fatal condition, deep in the link or in an
// operation, comes here so the output file is handled in one place and
// standard output is flushed before the process goes.
#pragma once

// Status -1 reaches the shell as 255.
[[noreturn]] void end_run(int status);

// A cleanup to run when the run ends with a non-zero status (at most one:
// the pending output file of a read command). Pass nullptr to clear it.
void set_failure_cleanup(void (*cleanup)());
