// `wrenlo doctor`: what a run needs, checked one line at a time, with what
// fixes each thing that is not ok; nothing is sent to any device.
#pragma once

// Runs the checks and says how many are not ok; true when every one is.
// The run then ends with status 0, or 255 (cause checks_failed). With
// --json the checks are the report's "checks" list.
bool run_doctor();
