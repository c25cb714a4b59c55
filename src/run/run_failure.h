// Why a run failed, and what every failed run says on its way out; kept
// apart from end_run so a harness that replaces end_run keeps the same
// causes and the same last lines.
#pragma once

// Why a run failed. The exit status is 255 whatever the cause (124 for a
// timeout, as timeout(1) gives); the cause is what a script reads from the
// JSON report.
enum class RunFailure {
  none,
  usage,          // the command line cannot be taken as typed
  no_cable,       // the cable (or the virtual cable) was not found
  link_failed,    // a transfer failed or moved fewer bytes than asked
  file,           // a data, program or loader file could not be opened, read or written
  verify_failed,  // the read-back after a write differs from what was sent
  refused,        // the request does not fit the cartridge: nothing was done
  cartridge,      // the cartridge reported something no operation can use
  internal,       // a fault of the tool itself
  timeout,        // the run did not end within --timeout (status 124, not 255)
  program_status, // the program on the handheld ended the run with a non-zero status (HOST_EXIT)
  interrupted,    // a signal (Ctrl-C, SIGTERM, SIGHUP, SIGPIPE) asked the run to stop
  trace,          // the run went well but its --trace file could not be written to the end
  checks_failed,  // wrenlo doctor found something that is not ok (its checks say what)
  reads_differ,   // fr/sr --twice: the second read differs from the first; nothing was put in place
  loader_resident,  // a program run found the loader resident: nothing was uploaded or run
};

// The stable word for a cause, as the JSON report shows it.
const char* failure_word(RunFailure cause);

// The cause recorded so far (none while the run goes well).
RunFailure run_failure();
void note_run_failure(RunFailure cause);
void forget_run_failure();  // for harnesses that run many times in one process

// A cleanup to run when the run ends with a non-zero status: at most one
// at a time, set by whoever holds what must be undone or named (the
// pending output file of a read command, the recovery file of an erasing
// write). Pass nullptr to clear it.
void set_failure_cleanup(void (*cleanup)());

// A line the run must say should it fail or be interrupted from here on:
// how to undo or finish what it started (the save backup of `sw`). The text
// must stay valid; nullptr clears it.
void set_failure_note(const char* text);

// What every end of a run does before the process goes: when the status is
// not 0, the failure cleanup, the stop line (run/stop_line.h: a loader
// command left open) and the failure note; then the messages flushed.
// end_run calls it; so does a harness that replaces end_run.
void finish_run_output(int status);
