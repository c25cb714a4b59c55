/*
 * Closes the run's outputs in a fixed order, each step working with the status the earlier ones
 * returned, so a trace that changes it to non-zero still triggers the failure cleanup.
 */
#include "run/run_exit.h"

#include <cstdlib>

#include "platform/platform.h"
#include "run/dump_report.h"
#include "run/interruption.h"
#include "run/junit_report.h"
#include "run/run_report.h"
#include "run/run_trace.h"
#include "run/standard_output.h"

void end_run(int status) {
  status = trace_end(status);
  finish_run_output(status);
  status = dump_report_end(status);
  status = junit_end(status);
  write_run_report(status);
  status = close_standard_output(status);
  // The shell sees the run end as the signal ended it.
  if (run_failure() == RunFailure::interrupted) end_process_by_signal(interruption_signal());
  std::exit(status);
}
