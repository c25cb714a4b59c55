/*
 * Launches the simulator with fork and exec and looks after it until it is reaped. The constructor
 * makes a directory, builds the arguments and environment, forks, and waits on a pipe for a line
 * that begins with "ready"; an early return leaves started() false. wait_exit() and stop() collect
 * the exit status later. Once exited_ is true the child has been reaped, and neither they nor the
 * destructor touch its pid again.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ordinary_user.h"

extern char** environ;

namespace {

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A short directory: Unix socket paths are limited to about 100 bytes.
std::string make_directory() {
  const char* base = std::getenv("TMPDIR");
  // A TMPDIR of 60 bytes or more gives way to /tmp. The longest default socket path is then 59
  // bytes, plus 12 for the name pattern and 11 for "/cable.sock", 82 in all.
  std::string root = base != nullptr && base[0] != '\0' && std::strlen(base) < 60 ? base : "/tmp";
  std::string pattern = root + "/wsim-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) return "";
  return name.data();
}

}  // namespace

std::string sim_binary() {
#ifdef WRENLO_SIM_BIN
  return WRENLO_SIM_BIN;
#else
  const char* path = std::getenv("WRENLO_SIM_BIN");
  return path != nullptr ? path : "wrenlo-sim";
#endif
}

SimProcess::SimProcess(const std::vector<std::string>& options, const std::string& socket_path, double guard_seconds,
                       SimUser user) {
  directory_ = make_directory();
  if (directory_.empty()) return;
  if (user == SimUser::ordinary) {
    // mkdtemp makes the directory with mode 0700 for the caller, so without this step the other
    // user could not create its socket there.
    const ::testing::AssertionResult handed = hand_over(directory_);
    if (!handed) {
      setup_error_ = handed.message();
      return;
    }
  }
  socket_path_ = socket_path.empty() ? directory_ + "/cable.sock" : socket_path;
  error_path_ = directory_ + "/sim-stderr.txt";

  int ready[2];
  // Close-on-exec from the start, so a child started by another thread in
  // the meantime cannot inherit the write end and hold the wait open.
  if (pipe2(ready, O_CLOEXEC) != 0) return;

  std::vector<std::string> sim_arguments = {"--socket", socket_path_, "--ready-fd", "3"};
  sim_arguments.insert(sim_arguments.end(), options.begin(), options.end());
  auto [program, program_arguments] = user == SimUser::ordinary
                                          ? as_ordinary_user(sim_binary(), sim_arguments)
                                          : std::make_pair(sim_binary(), sim_arguments);
  std::vector<std::string> arguments = {program};
  arguments.insert(arguments.end(), program_arguments.begin(), program_arguments.end());
  // The pointers lead into the strings of `arguments`, which must therefore be complete by now and
  // stay unchanged until exec. Building both lists before the fork also spares the child from
  // allocating memory, which is unsound after a fork in a threaded process.
  std::vector<char*> argv;
  for (auto& item : arguments) argv.push_back(item.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // The lengths 12 and 13 include the equals sign, so a variable whose name merely starts the
    // same way is kept.
    if (std::strncmp(*entry, "WRENLO_ROOT=", 12) != 0 && std::strncmp(*entry, "WRENLO_CABLE=", 13) != 0) {
      environment.push_back(*entry);
    }
  }
  std::vector<char*> envp;
  for (auto& item : environment) envp.push_back(item.data());
  envp.push_back(nullptr);

  pid_ = fork();
  if (pid_ == 0) {
    int error_fd = open(error_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null_fd = open("/dev/null", O_RDWR);
    if (error_fd < 0 || null_fd < 0) _exit(126);
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    dup2(error_fd, STDERR_FILENO);
    dup2(ready[1], 3);  // dup2 clears close-on-exec
    execve(argv[0], argv.data(), envp.data());
    // _exit skips the exit handlers and stdio buffers copied from the test process, which exit()
    // would run and flush a second time.
    _exit(127);
  }
  // While the parent held its own write end, the read below could not see end of file if the
  // simulator died early.
  close(ready[1]);
  if (pid_ < 0) {
    close(ready[0]);
    return;
  }
  std::string line;
  double deadline = now_seconds() + guard_seconds;
  while (line.find('\n') == std::string::npos) {
    double left = deadline - now_seconds();
    if (left <= 0) break;
    pollfd waiting = {ready[0], POLLIN, 0};
    // The added millisecond rounds up: with 0.4 ms left, the cast gives 0 and poll waits 1 ms
    // instead of spinning.
    int got = poll(&waiting, 1, static_cast<int>(left * 1000) + 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    char buffer[256];
    ssize_t count = read(ready[0], buffer, sizeof buffer);
    if (count <= 0) break;  // the simulator ended (or closed the pipe) without a ready line
    line.append(buffer, static_cast<std::size_t>(count));
  }
  close(ready[0]);
  if (line.rfind("ready", 0) != 0) return;
  std::size_t tcp = line.find(" tcp=");
  // Skips the 5 characters of " tcp="; atoi stops at the first character that is not a digit.
  if (tcp != std::string::npos) tcp_port_ = std::atoi(line.c_str() + tcp + 5);
  started_ = true;
}

SimProcess::~SimProcess() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    // Reaping before the removal below ensures the simulator is no longer writing into the
    // directory.
    waitpid(pid_, nullptr, 0);
  }
  if (!directory_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
}

int SimProcess::wait_exit(double seconds) {
  if (pid_ <= 0) return -1;
  double deadline = now_seconds() + seconds;
  while (!exited_) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exited_ = true;
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (now_seconds() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      exited_ = true;
      exit_status_ = -1;
      break;
    }
    usleep(2000);
  }
  return exit_status_;
}

int SimProcess::stop() {
  // A simulator that ignores SIGTERM is killed when the 30 seconds run out, and the result is then
  // -1.
  if (pid_ > 0 && !exited_) kill(pid_, SIGTERM);
  return wait_exit(30);
}

std::string SimProcess::error_output() const {
  std::ifstream in(error_path_, std::ios::binary);
  std::stringstream text;
  // When setup failed before the fork there is no stderr file, and this message is the whole
  // output.
  text << setup_error_;
  text << in.rdbuf();
  return text.str();
}
