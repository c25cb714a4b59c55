// Runs the real wrenlo binary (or any program) as a child process with a
// chosen environment and working directory, capturing standard output and
// standard error. A guard time-out kills a run that hangs, so a broken test
// fails instead of blocking the suite; it is not a timing assertion.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

struct ProcessOptions {
  std::string working_directory;                           // empty: inherit
  std::vector<std::pair<std::string, std::string>> environment;  // set on top of a clean base
  std::vector<std::string> unset_environment;              // removed from the base
  double guard_seconds = 60;
  // Standard output: captured when empty; "-" starts the child with it
  // closed; anything else is a path opened for writing in its place
  // ("/dev/full"). Captured output is then empty.
  std::string standard_output;
};

struct ProcessResult {
  int exit_status = -1;   // 0..255 when the process exited
  int signal_number = 0;  // the signal that ended it, if any
  bool guard_expired = false;
  std::string out;
  std::string err;
};

// Runs to the end (or to the guard time-out).
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options = {});

// Runs wrenlo with the arguments after the program name.
ProcessResult run_wrenlo(const std::vector<std::string>& args, const ProcessOptions& options = {});

// A child that keeps running (the program modes never end): start it, then
// stop it from outside and collect what it printed.
class RunningProcess {
 public:
  RunningProcess(const std::string& program, const std::vector<std::string>& args, const ProcessOptions& options = {});
  ~RunningProcess();
  RunningProcess(const RunningProcess&) = delete;
  RunningProcess& operator=(const RunningProcess&) = delete;

  // Waits until standard output contains `text` (or the guard expires).
  bool wait_for_output(const std::string& text, double seconds = 30);
  // Waits for the process to end by itself.
  ProcessResult wait(double seconds = 30);
  // Sends `signal_number`, then waits.
  ProcessResult stop(int signal_number);
  // For a process stuck where no safe point comes (a cable that stopped
  // answering): a first signal only asks wrenlo to stop there, so the signal
  // is sent again every 50 ms until the process has ended, then waits.
  ProcessResult stop_insisting(int signal_number, double seconds = 30);
  pid_t pid() const { return pid_; }

 private:
  void drain(double seconds, bool until_exit, const std::string* wanted);
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool exited_ = false;
  ProcessResult result_;
};

std::string wrenlo_binary();

// The line on standard error that ends every run whose cable was not found.
inline const std::string DOCTOR_HINT_LINE = "run 'wrenlo doctor' to see why\n";
