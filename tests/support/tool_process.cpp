/*
 * Starts a child with a controlled environment and gathers its output through two pipes. The
 * constructor forks and keeps the read ends; the waiting and stopping calls then go through one
 * loop, drain(), which appends what arrives to the stored result and, when asked, reaps the child.
 * The exited_ flag is shared by all of them: it is set once the child is reaped, or was never
 * created, and holds back further signals and waits. Whoever gives up on a child kills and reaps
 * it.
 */
#include "tool_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace {

// A directory of this test process's own, made on first use and removed
// when the process ends.
std::string process_private_directory() {
  static std::string directory;
  if (directory.empty()) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/wrenlo-tests-XXXXXX";
    // mkdtemp writes the real name over the Xs in pattern itself.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    directory = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(directory, ignored);
    });
  }
  return directory;
}

// The environment a child starts from: ours, less what selects a cable or a
// loader root, so a developer's own settings never leak into a test. A run
// whose test names no state or cache directory gets its own: else every
// such run would share the developer's (a journal entry waiting there, or
// one that another test or another user's run left, is announced by every
// cartridge command). The dump database's index goes to the test's own
// directory when it has one.
std::vector<std::string> child_environment(const ProcessOptions& options) {
  std::vector<std::string> result;
  // A variable the test unsets counts as named too, so no default brings it back.
  const auto named = [&options](const char* variable) {
    for (const auto& set : options.environment) {
      if (set.first == variable) return true;
    }
    for (const auto& unset : options.unset_environment) {
      if (unset == variable) return true;
    }
    return false;
  };
  if (!named("XDG_CACHE_HOME")) {
    result.push_back("XDG_CACHE_HOME=" + (options.working_directory.empty() ? process_private_directory() + "/cache"
                                                                            : options.working_directory + "/cache"));
  }
  if (!named("XDG_STATE_HOME")) result.push_back("XDG_STATE_HOME=" + process_private_directory() + "/state");
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string item = *entry;
    std::string name = item.substr(0, item.find('='));
    if (name == "WRENLO_CABLE" || name == "WRENLO_ROOT" || name == "WRENLO_USB" || name == "XDG_CACHE_HOME" ||
        name == "XDG_STATE_HOME") {
      continue;
    }
    // Inherited entries that the test sets or unsets are dropped, so its own value, added last,
    // does not become a second entry of the same name.
    bool removed = false;
    for (const auto& unset : options.unset_environment) removed = removed || unset == name;
    for (const auto& set : options.environment) removed = removed || set.first == name;
    if (!removed) result.push_back(item);
  }
  for (const auto& [name, value] : options.environment) result.push_back(name + "=" + value);
  return result;
}

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string wrenlo_binary() { return WRENLO_BIN; }

RunningProcess::RunningProcess(const std::string& program, const std::vector<std::string>& args,
                               const ProcessOptions& options) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of every program started here; a stray copy of
  // a write end would hold back the end of file that drain() waits for. The copies dup2 makes do
  // not carry the flag.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) std::abort();

  // These strings must live until execve, as env and argv only point into them; building them
  // before the fork leaves the child little to do but system calls.
  std::vector<std::string> env_strings = child_environment(options);
  std::vector<char*> env;
  for (auto& item : env_strings) env.push_back(item.data());
  env.push_back(nullptr);
  std::vector<std::string> arg_strings;
  arg_strings.push_back(program);
  arg_strings.insert(arg_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& item : arg_strings) argv.push_back(item.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    if (options.standard_output == "-") {
      close(STDOUT_FILENO);
    } else if (!options.standard_output.empty()) {
      // Without O_CREAT the path must exist already, or the child ends with 125. A failed chdir
      // gives 126 and a failed execve 127.
      const int out = open(options.standard_output.c_str(), O_WRONLY | O_CLOEXEC);
      if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(125);
    }
    int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, STDIN_FILENO);
    if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), env.data());
    // _exit rather than exit: the atexit handler inherited from the parent would delete the
    // directory the parent still uses.
    _exit(127);
  }
  // While the parent held its write ends open, read would never report end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  if (pid_ < 0) {
    // No child: nothing to wait for, and above all no kill(-1, ...), which
    // would signal every process the tests may signal.
    exited_ = true;
    result_.err = "fork failed";
  }
}

RunningProcess::~RunningProcess() {
  if (!exited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

void RunningProcess::drain(double seconds, bool until_exit, const std::string* wanted) {
  const double deadline = now_seconds() + seconds;
  char buffer[65536];
  while (true) {
    // Searches all output so far, so text split over two reads, or received before this call, is
    // found.
    if (wanted != nullptr && result_.out.find(*wanted) != std::string::npos) return;
    if (out_fd_ < 0 && err_fd_ < 0) break;
    double left = deadline - now_seconds();
    if (left <= 0) {
      result_.guard_expired = true;
      return;
    }
    pollfd fds[2];
    int count = 0;
    if (out_fd_ >= 0) fds[count++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) fds[count++] = {err_fd_, POLLIN, 0};
    // Adding 1 rounds up: with 0.4 ms left the cast gives 0, and poll would spin instead of
    // sleeping.
    int ready = poll(fds, static_cast<nfds_t>(count), static_cast<int>(left * 1000) + 1);
    if (ready < 0 && errno == EINTR) continue;
    for (int i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      // A hang-up also sets revents; read then hands over what is left in the pipe before it
      // returns 0.
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      bool is_out = fds[i].fd == out_fd_;
      if (got > 0) {
        (is_out ? result_.out : result_.err).append(buffer, static_cast<std::size_t>(got));
      } else {
        close(fds[i].fd);
        (is_out ? out_fd_ : err_fd_) = -1;
      }
    }
  }
  if (!until_exit) return;
  // Closed streams do not mean that the child has ended, so it is polled without blocking, to keep
  // to the same deadline.
  while (!exited_) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exited_ = true;
      if (WIFEXITED(status)) result_.exit_status = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) result_.signal_number = WTERMSIG(status);
      break;
    }
    if (now_seconds() > deadline) {
      result_.guard_expired = true;
      return;
    }
    usleep(2000);
  }
}

bool RunningProcess::wait_for_output(const std::string& text, double seconds) {
  drain(seconds, false, &text);
  return result_.out.find(text) != std::string::npos;
}

ProcessResult RunningProcess::wait(double seconds) {
  drain(seconds, true, nullptr);
  if (!exited_) {
    kill(pid_, SIGKILL);
    // The status of this kill is not stored: exit_status stays -1, and guard_expired tells what
    // happened.
    int status = 0;
    waitpid(pid_, &status, 0);
    exited_ = true;
    result_.guard_expired = true;
  }
  return result_;
}

ProcessResult RunningProcess::stop(int signal_number) {
  // Until waitpid has reaped the child its pid cannot be reused, so the signal reaches no other
  // process.
  if (!exited_) kill(pid_, signal_number);
  return wait(30);
}

ProcessResult RunningProcess::stop_insisting(int signal_number, double seconds) {
  const double deadline = now_seconds() + seconds;
  while (!exited_ && now_seconds() < deadline) {
    kill(pid_, signal_number);
    // Serves as the pause, and also collects output and reaps the child, which ends the loop.
    drain(0.05, true, nullptr);
    result_.guard_expired = false;  // a pause between signals, not the guard
  }
  return wait(1);
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
  RunningProcess process(program, args, options);
  return process.wait(options.guard_seconds);
}

ProcessResult run_wrenlo(const std::vector<std::string>& args, const ProcessOptions& options) {
  return run_process(wrenlo_binary(), args, options);
}
