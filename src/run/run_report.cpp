#include "run/run_report.h"

#include <chrono>
#include <cstdio>

RunReport run_report;

namespace {
char first_argument_as_typed[4096];
}  // namespace

double monotonic_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void start_run_report(int argc, char** argv) {
  run_report = RunReport{};
  run_report.started_seconds = monotonic_seconds();
  run_report.argument_count = argc > 1 ? argc - 1 : 0;
  run_report.arguments = argc > 1 ? argv + 1 : nullptr;
  if (argc > 1) {
    // The command line upper-cases the first argument in place later.
    std::snprintf(first_argument_as_typed, sizeof first_argument_as_typed, "%s", argv[1]);
    run_report.first_argument = first_argument_as_typed;
  }
}
