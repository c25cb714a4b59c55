// Standard output, checked when the run ends: what the run printed there
// (the messages, the data of `fr -`, the JSON report) must have reached it.
#pragma once

// Flushes and closes standard output. When that fails, or a write to it
// failed earlier, says so in one line on standard error and returns -1 in
// place of a status of 0 (a run that failed keeps its own status). A reader
// that went away (EPIPE) is not this check's to report: that run ends by
// SIGPIPE as an interruption. Returns the status to exit with.
int close_standard_output(int status);

// A write of the run's data to standard output failed with `error` (errno;
// 0 when the system did not say): says the one line close_standard_output
// would give, with the reason, now, and that line is not said again.
void say_standard_output_failure(int error);
