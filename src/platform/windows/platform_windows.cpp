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
#include <cstdio>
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
// handled, the process goes on. A Ctrl-C or Ctrl-Break that is not to be
// handled ends the process here.
BOOL WINAPI handle_console_event(DWORD event) {
  if (interrupt_handler == nullptr) return FALSE;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (interrupt_handler(event == CTRL_C_EVENT ? SIGINT : SIGBREAK)) return TRUE;
      // A second request: ended here with the status of a Ctrl-C, not left
      // to the default handler (which under wine ends the process with 0).
      // TerminateProcess, not ExitProcess: the main thread may hold a lock
      // of the C library that an orderly exit would wait for.
      TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
      return FALSE;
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

void end_process_by_signal(int signal_number) {
  ExitProcess(signal_number == READER_GONE_SIGNAL ? 128 + READER_GONE_SIGNAL : STATUS_CONTROL_C_EXIT);
}

bool output_reader_gone(int error) {
  // The C library keeps the system's error of its failed call in
  // _doserrno (GetLastError() is cleared by its later calls) and maps a
  // pipe whose reader closed it to EINVAL: ERROR_NO_DATA or
  // ERROR_BROKEN_PIPE on Windows, ERROR_PIPE_NOT_CONNECTED under wine.
  const unsigned long system_error = _doserrno;
  const bool pipe_gone = system_error == ERROR_NO_DATA || system_error == ERROR_BROKEN_PIPE ||
                         system_error == ERROR_PIPE_NOT_CONNECTED;
  return error == EPIPE || (error == EINVAL && pipe_gone);
}

bool write_untranslated(std::FILE* stream, const void* bytes, std::size_t size) {
  // The stream's descriptor is in text mode for the tool's own lines; the
  // bytes pass in binary mode, and the mode goes back for what follows.
  std::fflush(stream);
  const int fd = _fileno(stream);
  const int previous = _setmode(fd, _O_BINARY);
  const bool written = std::fwrite(bytes, 1, size, stream) == size;
  const bool flushed = std::fflush(stream) == 0;
  if (previous != -1) _setmode(fd, previous);
  return written && flushed;
}

void write_now(bool to_stderr, const char* text) {
  // _write, not WriteFile: a console or file in text mode gets its line ends
  // as from every other message. The console event runs on a thread, not in
  // a signal handler, so the C runtime may be called.
  const int fd = _fileno(to_stderr ? stderr : stdout);
  _write(fd, text, static_cast<unsigned>(std::strlen(text)));
}
