// The fuzz build's end of a run. It does what src/run/run_exit.cpp does —
// finish_run_output: the failure cleanup (the pending output file of a read
// command), the stop line and the flush of the messages — and then, instead
// of ending the process, throws back to the harness that started the run,
// so one process can try many inputs. The frames in between are unwound
// like any others: what they own is destroyed on the way. Nothing else
// differs from the tool, which itself throws and catches nothing.
//
// end_run is never reached from a C callback (expat's element handlers only
// look at entries; the signal handler removes a file and writes a line) or
// from a noexcept function or a destructor, so the throw crosses C++ frames
// only.
#include <cstdlib>

#include "fuzz_support.h"
#include "link/loader_commands.h"
#include "run/run_exit.h"

namespace {

// Thrown by end_run, caught by fuzz_run alone.
struct RunEnded {
  int status;
};

bool armed = false;

}  // namespace

void end_run(int status) {
  finish_run_output(status);
  if (!armed) std::exit(status);
  armed = false;
  throw RunEnded{status};
}

bool fuzz_run(void (*body)(), int* status) {
  // A run that returned normally may have left a cleanup behind (the tool
  // would have exited); every run starts without one.
  set_failure_cleanup(nullptr);
  forget_run_failure();
  forget_open_command();
  armed = true;
  try {
    body();
  } catch (const RunEnded& ended) {
    *status = ended.status;
    return true;
  }
  armed = false;
  return false;
}
