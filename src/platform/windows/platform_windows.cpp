// Operating-system services on Windows: the terminal, the loader root, the
// console's interrupt events. Names, output files and the program's files
// have files of their own beside this one.
#include "platform/platform.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

bool stdout_is_terminal() { return _isatty(_fileno(stdout)) != 0; }
bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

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

void (*interrupt_handler)() = nullptr;

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI handle_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (interrupt_handler != nullptr) interrupt_handler();
      break;
    default:
      break;
  }
  return FALSE;  // the default handler ends the process as usual
}

bool console_handler_installed = false;

}  // namespace

void on_interrupt(void (*handler)()) {
  interrupt_handler = handler;
  if (!console_handler_installed) console_handler_installed = SetConsoleCtrlHandler(handle_console_event, TRUE) != 0;
}

