// A run asked to stop (Ctrl-C, SIGTERM, SIGHUP, a vanished reader of
// standard output) stops at its next safe point: where the loader is idle
// again and what the cartridge holds can be said. Long transfers ask
// interruption_requested() between their bounded commands.
#pragma once

// Records the request; safe to call from a signal handler (or the console
// event thread on Windows). The first request is the one kept.
void record_interruption(int signal_number);

bool interruption_requested();

// The signal that asked the run to stop; 0 while none did.
int interruption_signal();

// Ends the run at a safe point after a request, once the message that says
// what was done and what the cartridge now holds has been said.
[[noreturn]] void end_interrupted_run();

// Whether a loader command is on the wire and not yet complete (its data
// phase open): a run that ends then leaves the loader waiting for the rest,
// and says so.
void set_link_command_open(bool open);
bool link_command_open();
