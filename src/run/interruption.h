// A run asked to stop (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, a SIGALRM
// from outside, a vanished reader of standard output) stops at its next safe point: where the loader is idle
// again and what the cartridge holds can be said. Long transfers ask
// interruption_requested() between their bounded commands. A second request
// ends the run at once.
#pragma once

// Installs the handling of interruptions for this run: a first request is
// recorded; a second one removes the pending output file, says when a
// loader command is left open, and ends the process by its signal.
void start_interruption_handling();

// Records the request; safe to call from a signal handler (or the console
// event thread on Windows). The first request is the one kept.
void record_interruption(int signal_number);

bool interruption_requested();

// The signal that asked the run to stop; 0 while none did.
int interruption_signal();

// Ends the run at a safe point after a request, once the message that says
// what was done and what the cartridge now holds has been said: through
// end_run like any failure (error word `interrupted`, status 128 + the
// signal in --json), then the process ends by the same signal.
[[noreturn]] void end_interrupted_run();

// The same, saying the formatted text on a line of its own first.
[[noreturn, gnu::format(printf, 1, 2)]] void stop_interrupted_run(const char* format, ...);

// Whether a loader command is on the wire and not yet complete (its data
// phase open): a run that ends then leaves the loader waiting for the rest,
// and says so.
void set_link_command_open(bool open);
bool link_command_open();

// The line that says so.
extern const char* const LOADER_MID_COMMAND_MESSAGE;

// What a second request must undo at once, from the signal handler (the
// pending output file of a read command); nullptr for nothing.
void set_signal_cleanup(void (*cleanup)());
