// The run's deadline on POSIX: an interval timer and SIGALRM. The first
// alarm only raises the flag (and ends a pause: nanosleep is never
// restarted); the second, a grace period later, ends a run that did not
// notice, from the handler, with nothing but async-signal-safe calls.
// A SIGALRM that another process sent (kill, sigqueue) is no alarm of the
// timer's: it is a request to stop, passed on as SIGTERM would be.
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/stop_signals.h"

namespace {

volatile sig_atomic_t passed = 0;
volatile sig_atomic_t armed = 0;
const char* overdue_message = nullptr;
int overdue_fd = STDOUT_FILENO;
int overdue_status = 1;
unsigned grace = 0;
void (*volatile overdue_action)() = nullptr;

void start_timer(unsigned long long milliseconds) {
  itimerval timer{};
  timer.it_value.tv_sec = static_cast<time_t>(milliseconds / 1000);
  timer.it_value.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
  setitimer(ITIMER_REAL, &timer, nullptr);
}

// Sent by a process, not by the timer (whose signal the system sends, with
// si_code SI_KERNEL on Linux, never one of these).
bool sent_by_a_process(const siginfo_t* info) {
  if (info == nullptr) return false;
  const bool by_call = info->si_code == SI_USER || info->si_code == SI_QUEUE
#ifdef SI_TKILL
                       || info->si_code == SI_TKILL
#endif
      ;
  return by_call && info->si_pid != getpid();
}

extern "C" void on_alarm(int signal_number, siginfo_t* info, void*) {
  const int saved = errno;
  if (sent_by_a_process(info)) {
    take_stop_request(signal_number);
    errno = saved;
    return;
  }
  if (!armed) return;  // no deadline: no timer of ours sent it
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
  if (overdue_action != nullptr) overdue_action();
  _exit(overdue_status);
}

}  // namespace

void arm_deadline(unsigned seconds, unsigned grace_ms, const char* message, bool to_stderr, int status) {
  overdue_message = message;
  overdue_fd = to_stderr ? STDERR_FILENO : STDOUT_FILENO;
  overdue_status = status;
  grace = grace_ms > 0 ? grace_ms : 1;
  passed = 0;
  armed = 1;
  install_alarm_handler();
  start_timer(seconds > 0 ? seconds * 1000ULL : 1);
}

void install_alarm_handler() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = on_alarm;
  sigemptyset(&action.sa_mask);
  // Reads and writes of the link and of the program's files go on as if
  // nothing happened; only the pauses end early.
  action.sa_flags = SA_RESTART | SA_SIGINFO;
  sigaction(SIGALRM, &action, nullptr);
}

bool deadline_passed() { return passed != 0; }

void set_deadline_overdue_action(void (*action)()) { overdue_action = action; }
