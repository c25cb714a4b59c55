#include "run/interruption.h"

#include <csignal>

#include "run/run_exit.h"

namespace {
volatile std::sig_atomic_t requested_signal = 0;
volatile std::sig_atomic_t command_open = 0;
}  // namespace

void record_interruption(int signal_number) {
  if (requested_signal == 0) requested_signal = signal_number;
}

bool interruption_requested() { return requested_signal != 0; }

int interruption_signal() { return requested_signal; }

void end_interrupted_run() { fail_run(RunFailure::interrupted); }

void set_link_command_open(bool open) { command_open = open ? 1 : 0; }

bool link_command_open() { return command_open != 0; }
