// The fuzz build's end of a run. It does what src/run/run_exit.cpp does —
// finish_run_output: the failure cleanup (the pending output file of a read
// command) and the flush of the messages — and then, instead of ending the
// process, jumps back to the harness that started the run, so one process
// can try many inputs. Nothing else differs from the tool.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "fuzz_support.h"
#include "run/run_exit.h"

namespace {
std::jmp_buf harness;
bool armed = false;
int ended_status = 0;
}  // namespace

void end_run(int status) {
  finish_run_output(status);
  if (!armed) std::exit(status);
  armed = false;
  ended_status = status;
  std::longjmp(harness, 1);
}

bool fuzz_run(void (*body)(), int* status) {
  // A run that returned normally may have left a cleanup behind (the tool
  // would have exited); every run starts without one.
  set_failure_cleanup(nullptr);
  forget_run_failure();
  armed = true;
  // end_run lands here, over every frame between `body` and the end of the
  // run. Those frames may own nothing with a destructor (no std::string, no
  // std::vector, no open stream object), or the jump would skip it: the run
  // sequence keeps its command line and trace words in statics for this, and
  // the harnesses keep what must outlive the jump (the request) in statics.
  // The parser (parse_command_line) is never run under a jump.
  if (setjmp(harness) != 0) {
    *status = ended_status;
    return true;
  }
  body();
  armed = false;
  return false;
}
