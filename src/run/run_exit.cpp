#include "run/run_exit.h"

#include <cstdlib>

#include "run/run_report.h"
#include "run/run_trace.h"
#include "run/standard_output.h"

void end_run(int status) {
  status = trace_end(status);
  finish_run_output(status);
  write_run_report(status);
  std::exit(close_standard_output(status));
}
