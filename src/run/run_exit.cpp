#include "run/run_exit.h"

#include <cstdlib>

#include "run/run_report.h"
#include "run/run_trace.h"

void end_run(int status) {
  finish_run_output(status);
  trace_end(status);
  write_run_report(status);
  std::exit(status);
}
