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
