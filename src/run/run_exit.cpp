#include "run/run_exit.h"

#include <cstdlib>

#include "run/messages.h"
#include "run/run_report.h"
#include "run/run_trace.h"

namespace {
void (*failure_cleanup)() = nullptr;
}

void set_failure_cleanup(void (*cleanup)()) { failure_cleanup = cleanup; }

void end_run(int status) {
  if (status != 0 && failure_cleanup != nullptr) {
    void (*cleanup)() = failure_cleanup;
    failure_cleanup = nullptr;
    cleanup();
  }
  flush_messages();
  trace_end(status);
  write_run_report(status);
  std::exit(status);
}
