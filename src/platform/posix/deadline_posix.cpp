// The run's deadline on POSIX: an interval timer and SIGALRM. The first
// alarm only raises the flag (and ends a pause: nanosleep is never
// restarted); the second, a grace period later, ends a run that did not
// notice, from the handler, with nothing but async-signal-safe calls.
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace {

volatile sig_atomic_t passed = 0;
const char* overdue_message = nullptr;
int overdue_fd = STDOUT_FILENO;
int overdue_status = 1;
unsigned grace = 0;

void start_timer(unsigned long long milliseconds) {
  itimerval timer{};
  timer.it_value.tv_sec = static_cast<time_t>(milliseconds / 1000);
  timer.it_value.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
  setitimer(ITIMER_REAL, &timer, nullptr);
}

extern "C" void on_alarm(int) {
  const int saved = errno;
  if (passed == 0) {
    passed = 1;
    start_timer(grace);
    errno = saved;
    return;
  }
  // Overdue. Should even this write block (a console nobody reads), the
  // next alarm ends the process by the signal's default action.
  signal(SIGALRM, SIG_DFL);
  start_timer(1000);
  ssize_t ignored = write(overdue_fd, overdue_message, std::strlen(overdue_message));
  (void)ignored;
  _exit(overdue_status);
}

}  // namespace

void arm_deadline(unsigned seconds, unsigned grace_ms, const char* message, bool to_stderr, int status) {
  overdue_message = message;
  overdue_fd = to_stderr ? STDERR_FILENO : STDOUT_FILENO;
  overdue_status = status;
  grace = grace_ms > 0 ? grace_ms : 1;
  passed = 0;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_alarm;
  sigemptyset(&action.sa_mask);
  // Reads and writes of the link and of the program's files go on as if
  // nothing happened; only the pauses end early.
  action.sa_flags = SA_RESTART;
  sigaction(SIGALRM, &action, nullptr);
  start_timer(seconds > 0 ? seconds * 1000ULL : 1);
}

bool deadline_passed() { return passed != 0; }
