// Operating-system services on Windows: the terminal, the loader root, the
// console's interrupt events. Names, output files and the program's files
// have files of their own beside this one.
#include "platform/platform.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

bool stdout_is_terminal() { return _isatty(_fileno(stdout)) != 0; }
bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

int terminal_columns(bool on_stderr) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(on_stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

const char* loader_root() {
  static std::string root;
  if (!root.empty()) return root.c_str();
  const char* configured = environment_setting("WRENLO_ROOT");
  root = (configured != nullptr && configured[0] != '\0') ? configured : "c:";
  // "c:\" and "c:" name the same root for the paths built on it.
  while (root.size() > 1 && (root.back() == '\\' || root.back() == '/')) root.pop_back();
  return root.c_str();
}

char path_separator() { return '\\'; }

const char* state_directory() {
  static std::string directory;
  if (!directory.empty()) return directory.c_str();
  const char* local = environment_setting("LOCALAPPDATA");
  if (local == nullptr || local[0] == '\0') return nullptr;
  directory = local;
  while (directory.size() > 1 && (directory.back() == '\\' || directory.back() == '/')) directory.pop_back();
  directory += "\\wrenlo";
  return directory.c_str();
}

namespace {

bool (*interrupt_handler)(int) = nullptr;

// Runs on a thread of its own that the system starts for the event. TRUE:
// handled, the process goes on; FALSE: the default handler ends the process
// with STATUS_CONTROL_C_EXIT.
BOOL WINAPI handle_console_event(DWORD event) {
  if (interrupt_handler == nullptr) return FALSE;
  switch (event) {
    case CTRL_C_EVENT:
      return interrupt_handler(SIGINT) ? TRUE : FALSE;
    case CTRL_BREAK_EVENT:
      return interrupt_handler(SIGBREAK) ? TRUE : FALSE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process when this returns: no safe point can
      // be waited for, so the request is a second one at once.
      if (interrupt_handler(SIGTERM)) interrupt_handler(SIGTERM);
      return FALSE;
    default:
      return FALSE;
  }
}

bool console_handler_installed = false;

}  // namespace

void on_interrupt(bool (*handler)(int signal_number)) {
  interrupt_handler = handler;
  if (!console_handler_installed) console_handler_installed = SetConsoleCtrlHandler(handle_console_event, TRUE) != 0;
}

void end_process_by_signal(int) { ExitProcess(STATUS_CONTROL_C_EXIT); }

void write_now(bool to_stderr, const char* text) {
  // _write, not WriteFile: a console or file in text mode gets its line ends
  // as from every other message. The console event runs on a thread, not in
  // a signal handler, so the C runtime may be called.
  const int fd = _fileno(to_stderr ? stderr : stdout);
  _write(fd, text, static_cast<unsigned>(std::strlen(text)));
}
