#include "run/interruption.h"

#include <csignal>

namespace {
volatile std::sig_atomic_t requested_signal = 0;
}  // namespace

void record_interruption(int signal_number) {
  if (requested_signal == 0) requested_signal = signal_number;
}

bool interruption_requested() { return requested_signal != 0; }

int interruption_signal() { return requested_signal; }
