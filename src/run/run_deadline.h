// --timeout: a program run that has not ended after so many seconds is
// ended with status 124. The run notices the deadline at its next pipe call
// or pause; a run stuck in a call that cannot be interrupted (a USB
// transfer, a console read) is ended by the platform shortly after.
#pragma once

constexpr int TIMEOUT_STATUS = 124;

// How long after the deadline a run that has not noticed it is ended
// without the usual flush.
constexpr unsigned DEADLINE_GRACE_MS = 1000;

// Starts the clock; the run ends `seconds` from now.
void arm_run_deadline(unsigned seconds);

// Ends the run with the timeout message and status 124 once the deadline
// has passed; returns at once otherwise.
void check_run_deadline();
