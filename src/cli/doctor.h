// `wrenlo doctor`: what a run needs, checked one line at a time, with what
// fixes each thing that is not ok; nothing is sent to any device.
#pragma once

// Runs the checks and ends the run: status 0 when every one is ok, 255
// otherwise (cause checks_failed). With --json the checks are the report's
// "checks" list.
[[noreturn]] void run_doctor();
