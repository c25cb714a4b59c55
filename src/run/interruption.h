// A run asked to stop (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, a SIGALRM
// from outside, a vanished reader of standard output) stops at its next safe point: where the loader is idle
// again and what the cartridge holds can be said. Long transfers ask
// interruption_requested() between their bounded commands;
// run/interrupted_run.h ends the run there. A second request ends the run at once.
#pragma once

// Installs the handling of interruptions for this run: a first request is
// recorded; a second one removes the pending output file, says the stop
// line (run/stop_line.h) and ends the process by its signal.
void start_interruption_handling();

// Records the request; safe to call from a signal handler (or the console
// event thread on Windows). The first request is the one kept.
void record_interruption(int signal_number);

bool interruption_requested();

// The signal that asked the run to stop; 0 while none did.
int interruption_signal();

// What a second request must undo at once, from the signal handler (the
// pending output file of a read command); nullptr for nothing.
void set_signal_cleanup(void (*cleanup)());

// What a second request does before the process goes, from a signal
// handler or the deadline's: the signal cleanup, then the stop line (after
// a line end when `line_open`).
void end_now_cleanup(bool line_open);
