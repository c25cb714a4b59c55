// --timeout: a run that has not ended after so many seconds is ended with
// status 124. A program run notices the deadline at its next pipe call or
// pause; a cartridge command stops at its next safe point, as after Ctrl-C
// (run/interruption.h counts the deadline as a request to stop). A run
// stuck in a call that cannot be interrupted (a USB transfer, a console
// read, a transfer that never completes) is ended by the platform shortly
// after, as a second Ctrl-C ends it.
#pragma once

constexpr int TIMEOUT_STATUS = 124;

// How long after the deadline a run that has not noticed it is ended
// without the usual flush.
constexpr unsigned DEADLINE_GRACE_MS = 1000;

// How long after the deadline a cartridge command that found no safe point
// (a loader command that never completes) is ended at once.
constexpr unsigned COMMAND_DEADLINE_GRACE_MS = 3000;

// Starts the clock; the run ends `seconds` from now. `cartridge_command`:
// it stops at a safe point rather than at the next pipe call.
void arm_run_deadline(unsigned seconds, bool cartridge_command);

// A cartridge command's deadline has passed: the run is to stop at its
// next safe point.
bool command_deadline_passed();

// The line that says the deadline ended the run, for a cartridge command
// stopped at a safe point.
void say_command_timeout();

// A program run: ends the run with the timeout message and status 124 once
// the deadline has passed; returns at once otherwise (and always for a
// cartridge command, which stops at its safe points instead).
void check_run_deadline();
