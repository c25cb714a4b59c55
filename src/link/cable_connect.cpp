// Finding the cable and opening its pipes, once per run.
#include <cstdio>

#include "link/link.h"
#include "link/link_pipes.h"
#include "run/messages.h"
#include "run/run_exit.h"

LinkPipes link_pipes;

const char* const CABLE_NOT_FOUND_MESSAGE = "Error can't found Tarrow USB !!.\n";

namespace {

int connected = 0;
const CableBackend* backend_override = nullptr;
// The platform's backend, chosen at its first use in the run (the choice
// reads the environment) and kept to its end.
const CableBackend* chosen_backend = nullptr;

PipeHandle open_and_prepare(const CableBackend& backend, int pipe_number) {
  const PipeHandle pipe = backend.open_pipe(pipe_number);
  backend.prepare_pipe(pipe);
  return pipe;
}

}  // namespace

const CableBackend& cable_backend() {
  if (backend_override != nullptr) return *backend_override;
  if (chosen_backend == nullptr) chosen_backend = &platform_cable_backend();
  return *chosen_backend;
}

void use_cable_backend(const CableBackend* backend) { backend_override = backend; }

void reset_cable_connection() {
  connected = 0;
  chosen_backend = nullptr;
  link_pipes = LinkPipes{};
}

void connect_cable() {
  if (connected) return;
  // Set before the search, so a failed search is not retried within the run.
  connected = 1;
  const CableBackend& backend = cable_backend();
  if (backend.find_cable() != 0) {
    say("%s", CABLE_NOT_FOUND_MESSAGE);
    flush_messages();
    if (backend.explain_not_found != nullptr) backend.explain_not_found();
    // The doctor looks at everything a run needs on the way to the cable.
    std::fputs("run 'wrenlo doctor' to see why\n", stderr);
    std::fflush(stderr);
    fail_run(RunFailure::no_cable);
  }
  // Order matters to the driver: 0, 2, 1, each prepared before the next opens.
  link_pipes.command_pipe = open_and_prepare(backend, COMMAND_PIPE_NUMBER);
  link_pipes.out_pipe = open_and_prepare(backend, OUT_PIPE_NUMBER);
  link_pipes.in_pipe = open_and_prepare(backend, IN_PIPE_NUMBER);
}
