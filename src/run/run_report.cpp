#include "run/run_report.h"

#include <chrono>

#include "run/data_hashes.h"

RunReport run_report;

double monotonic_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void start_run_report(int argc, char** argv) {
  run_report = RunReport{};
  run_report.started_seconds = monotonic_seconds();
  run_report.argument_count = argc > 1 ? argc - 1 : 0;
  run_report.arguments = argc > 1 ? argv + 1 : nullptr;
}

void settle_run_hashes() {
  if (run_report.hashed || !hashes_running() || hashed_bytes() <= 0) return;
  run_report.bytes = hashed_bytes();
  hashes_finish(run_report.crc32, run_report.sha1);
  run_report.hashed = true;
}
