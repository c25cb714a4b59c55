// Starts the cable simulator, wrenlo-sim, as a child process for a test,
// waits until it listens, and stops it again.
//
//   SimProcess sim({"--backup-type", "3", "--once"});
//   ASSERT_TRUE(sim.started()) << sim.error_output();
//   ... connect to sim.socket_path() (or set WRENLO_CABLE to it) ...
//   EXPECT_EQ(sim.wait_exit(), 0);   // with --once: 0 means the host broke no rule
//
// The simulator listens on a Unix-domain socket in a fresh temporary
// directory (removed by the destructor) unless a path is given. Readiness
// is race-free: the simulator is started with --ready-fd on a pipe, and the
// constructor returns once the ready line has arrived (or after a guard
// time-out, when started() is false). Its standard error goes to a file in
// that directory, readable at any time with error_output(). WRENLO_ROOT is
// removed from its environment, so pass --loader-root when a test needs it.
// With SimUser::ordinary the simulator runs as an ordinary user
// (ordinary_user.h), in a directory handed over to that user.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

enum class SimUser { caller, ordinary };

class SimProcess {
 public:
  // `options` are wrenlo-sim options other than --socket and --ready-fd.
  explicit SimProcess(const std::vector<std::string>& options, const std::string& socket_path = "",
                      double guard_seconds = 30, SimUser user = SimUser::caller);
  ~SimProcess();  // kills the simulator if it still runs
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool started() const { return started_; }
  const std::string& socket_path() const { return socket_path_; }
  int tcp_port() const { return tcp_port_; }  // with --tcp; -1 otherwise
  const std::string& directory() const { return directory_; }
  pid_t pid() const { return pid_; }

  // Waits for the simulator to exit by itself (--once). Returns its exit
  // status, or -1 when it was killed or the guard time-out expired.
  int wait_exit(double seconds = 30);
  // Sends SIGTERM and returns the exit status as wait_exit does.
  int stop();
  // Everything the simulator has written to standard error so far.
  std::string error_output() const;

 private:
  std::string directory_;
  std::string socket_path_;
  std::string error_path_;
  std::string setup_error_;  // why the simulator could not be started as asked
  pid_t pid_ = -1;
  bool started_ = false;
  bool exited_ = false;
  int exit_status_ = -1;
  int tcp_port_ = -1;
};

// The simulator binary the build made.
std::string sim_binary();
