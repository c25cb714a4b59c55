#include "platform/platform.h"
#include "platform/cache_files.h"
#include "platform/open_modes.h"

#include "platform/posix/open_beneath.h"
#include "platform/posix/stop_signals.h"

#include <sys/resource.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

void sleep_ms(unsigned milliseconds) {
  // 2500 ms becomes 2 s and 500000000 ns. nanosleep writes the time left back into pause, so a
  // resumed wait does not start over.
  timespec pause{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  // The deadline's signal ends the pause; any other signal only interrupts it.
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR && !deadline_passed()) {
  }
}

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }
bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

int terminal_columns(bool on_stderr) {
  winsize size{};
  if (ioctl(on_stderr ? STDERR_FILENO : STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

// Worked out on the first call and kept, so later changes to the environment are not seen; an
// empty first byte marks it as not yet done.
const char* loader_root() {
  static char root[4096];
  if (root[0] != '\0') return root;
  const char* configured = std::getenv("WRENLO_ROOT");
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (configured != nullptr && configured[0] != '\0') {
    std::snprintf(root, sizeof root, "%s", configured);
  } else if (data_home != nullptr && data_home[0] == '/') {
    std::snprintf(root, sizeof root, "%s/wrenlo", data_home);
  } else if (home != nullptr && home[0] != '\0') {
    std::snprintf(root, sizeof root, "%s/.local/share/wrenlo", home);
  } else {
    std::snprintf(root, sizeof root, ".");
  }
  // "/data//" becomes "/data", while "/" alone stays, since the loop needs end above 1.
  for (std::size_t end = std::strlen(root); end > 1 && root[end - 1] == '/'; --end) root[end - 1] = '\0';
  return root;
}

char path_separator() { return '/'; }

namespace {

// $VARIABLE/wrenlo, else $HOME/`in_home`/wrenlo, made once into `directory`
// (4096 bytes); nullptr when neither is set.
const char* base_directory(char* directory, const char* variable, const char* in_home) {
  if (directory[0] != '\0') return directory;
  const char* base = std::getenv(variable);
  const char* home = std::getenv("HOME");
  // A relative base is to be ignored, as the base directory rules say.
  if (base != nullptr && base[0] == '/') {
    std::snprintf(directory, 4096, "%s/wrenlo", base);
  } else if (home != nullptr && home[0] != '\0') {
    std::snprintf(directory, 4096, "%s/%s/wrenlo", home, in_home);
  } else {
    return nullptr;
  }
  return directory;
}

}  // namespace

const char* state_directory() {
  static char directory[4096];
  return base_directory(directory, "XDG_STATE_HOME", ".local/state");
}

const char* cache_directory() {
  static char directory[4096];
  return base_directory(directory, "XDG_CACHE_HOME", ".cache");
}

namespace {
bool (*interrupt_handler)(int) = nullptr;

extern "C" void handle_interrupt(int signal_number) { take_stop_request(signal_number); }
}  // namespace

void take_stop_request(int signal_number) {
  const int saved = errno;
  if (interrupt_handler != nullptr && interrupt_handler(signal_number)) {
    errno = saved;
    return;
  }
  end_process_by_signal(signal_number);
}

void on_interrupt(bool (*handler)(int signal_number)) {
  interrupt_handler = handler;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handle_interrupt;
  sigemptyset(&action.sa_mask);
  // A first request only records itself: the read or write it lands in goes
  // on as if nothing happened, and the run stops at its next safe point.
  action.sa_flags = SA_RESTART;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1}) {
    sigaction(signal_number, &action, nullptr);
  }
  install_alarm_handler();  // a SIGALRM from outside comes here too
}

void end_process_by_signal(int signal_number) {
  if (signal_number == SIGQUIT) {
    // Its default action also writes a core dump, which a request to stop
    // has no use for: the process still ends by SIGQUIT, without one.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
#ifdef __linux__
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);  // a core_pattern pipe ignores the limit, not this
#endif
  }
  ::signal(signal_number, SIG_DFL);
  // Inside its own handler the signal is blocked; let it through now.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal_number);
  _exit(128 + signal_number);  // a signal whose default action is not to end the process
}

// Uses plain write calls past the stdio buffers, so a signal handler may call it. A partial write
// advances the text; an error other than EINTR drops the rest.
void write_now(bool to_stderr, const char* text) {
  const int fd = to_stderr ? STDERR_FILENO : STDOUT_FILENO;
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t written = ::write(fd, text, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    left -= static_cast<std::size_t>(written);
  }
}

namespace {
int host_files_root = -1;  // the directory of --root, or -1
}  // namespace

// Replaces any earlier root; null lifts the confinement. After a false return no root is set and
// host_open takes names as they are, so the caller has to heed the result.
bool confine_host_files(const char* directory) {
  if (host_files_root >= 0) close(host_files_root);
  host_files_root = -1;
  if (directory == nullptr) return true;
#ifdef O_PATH
  // O_PATH gives a descriptor for lookups only, which needs no read permission on the directory
  // itself.
  host_files_root = ::open(directory, O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
  host_files_root = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
  return host_files_root >= 0;
}

int host_open(const char* name, HostOpenMode mode, HostOpenRefusal* refusal) {
  *refusal = HostOpenRefusal::none;
  const int flags = open_flags_for(mode, {O_RDONLY, O_WRONLY, O_RDWR, O_APPEND, O_CREAT, O_TRUNC});
  if (host_files_root >= 0) return open_beneath(host_files_root, name, flags, 0600, refusal);
  return ::open(name, flags | O_CLOEXEC, 0600);
}

int host_close(int fd) { return ::close(fd); }

std::int64_t host_read(int fd, void* buffer, std::uint32_t bytes) { return ::read(fd, buffer, bytes); }

std::int64_t host_write(int fd, const void* buffer, std::uint32_t bytes) { return ::write(fd, buffer, bytes); }

std::int64_t host_seek(int fd, std::int32_t offset, int origin) {
  const int whence = seek_whence_for(origin);
  if (whence < 0) return -1;
  return ::lseek(fd, offset, whence);
}
