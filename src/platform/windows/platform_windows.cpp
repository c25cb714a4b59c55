// Operating-system services on Windows: the Win32 calls and the C library's
// descriptor functions (io.h) behind platform.h.
#include "platform/platform.h"
#include "platform/open_modes.h"

#include "platform/windows/names_beneath.h"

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
  const char* configured = std::getenv("WRENLO_ROOT");
  root = (configured != nullptr && configured[0] != '\0') ? configured : "c:";
  // "c:\" and "c:" name the same root for the paths built on it.
  while (root.size() > 1 && (root.back() == '\\' || root.back() == '/')) root.pop_back();
  return root.c_str();
}

char path_separator() { return '\\'; }

namespace {

// Opens an existing path for a look at it only; INVALID_HANDLE_VALUE when
// there is nothing to open. Directories need FILE_FLAG_BACKUP_SEMANTICS.
HANDLE open_for_inspection(const char* path, DWORD access) {
  return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

OutputTarget inspect_output_target(const char* path, char* resolved, std::size_t resolved_size) {
  const int copied = std::snprintf(resolved, resolved_size, "%s", path);
  if (copied < 0 || static_cast<std::size_t>(copied) >= resolved_size) return OutputTarget::not_writable;
  HANDLE look = open_for_inspection(path, 0);
  if (look == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME) {
      return OutputTarget::absent;
    }
    return OutputTarget::not_writable;  // there, but out of reach
  }
  DWORD type = GetFileType(look);
  BY_HANDLE_FILE_INFORMATION info;
  bool have_info = type == FILE_TYPE_DISK && GetFileInformationByHandle(look, &info) != 0;
  CloseHandle(look);
  // A console, a pipe, a device such as NUL: written in place.
  if (type != FILE_TYPE_DISK) return OutputTarget::special_file;
  if (!have_info) return OutputTarget::not_writable;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return OutputTarget::special_file;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) return OutputTarget::not_writable;
  // The file is replaced at the end, which needs write and delete access and
  // nobody holding it open without sharing: ask now, not after the transfer.
  HANDLE probe = open_for_inspection(path, GENERIC_WRITE | DELETE);
  if (probe == INVALID_HANDLE_VALUE) return OutputTarget::not_writable;
  CloseHandle(probe);
  return OutputTarget::regular_file;
}

std::FILE* create_temp_beside(const char* target, char* temp_name, std::size_t temp_name_size) {
  static unsigned attempt_counter = 0;
  const unsigned long process = GetCurrentProcessId();
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned serial = (GetTickCount() + attempt_counter++) & 0xFFFFFF;
    // A short name in the target's directory, whatever the target's name.
    int directory_length = 0;
    for (int i = 0; target[i] != '\0'; ++i) {
      if (target[i] == '\\' || target[i] == '/' || target[i] == ':') directory_length = i + 1;
    }
    int written = std::snprintf(temp_name, temp_name_size, "%.*s.wrenlo-%lx-%06x", directory_length, target, process,
                                serial);
    if (written < 0 || static_cast<std::size_t>(written) >= temp_name_size) return nullptr;
    // Shared for deletion, so the interrupt handler can remove it while the
    // main thread still holds it open (it goes when the last handle closes).
    HANDLE file = CreateFileA(temp_name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) continue;
      return nullptr;
    }
    int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
      CloseHandle(file);
      DeleteFileA(temp_name);
      return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "wb");
    if (stream == nullptr) {
      _close(fd);
      DeleteFileA(temp_name);
    }
    return stream;
  }
  return nullptr;
}

bool replace_with_temp(const char* temp_name, const char* target) {
  // Windows files carry no permission bits to copy: a new file gets the
  // directory's defaults either way, and a read-only target was refused
  // before the transfer. The caller has closed the temporary file.
  return MoveFileExA(temp_name, target, MOVEFILE_REPLACE_EXISTING) != 0;
}

void remove_file_quietly(const char* path) { DeleteFileA(path); }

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

// The C library calls this on a descriptor it does not know; the target
// program may name any number, and the answer must be -1, not an abort.
void ignore_invalid_parameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned, std::uintptr_t) {}

bool quiet_parameter_checks() {
  static const bool installed = (_set_invalid_parameter_handler(ignore_invalid_parameter), true);
  return installed;
}

}  // namespace

void on_interrupt(void (*handler)()) {
  interrupt_handler = handler;
  if (!console_handler_installed) console_handler_installed = SetConsoleCtrlHandler(handle_console_event, TRUE) != 0;
}

namespace {
std::string host_files_root;  // the directory of --root; empty: none
}  // namespace

bool confine_host_files(const char* directory) {
  host_files_root.clear();
  if (directory == nullptr) return true;
  const DWORD attributes = GetFileAttributesA(directory);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    errno = attributes == INVALID_FILE_ATTRIBUTES ? ENOENT : ENOTDIR;
    return false;
  }
  host_files_root = directory;
  while (host_files_root.size() > 1 && (host_files_root.back() == '\\' || host_files_root.back() == '/')) {
    host_files_root.pop_back();
  }
  return true;
}

int host_open(const char* name, HostOpenMode mode, HostOpenRefusal* refusal) {
  quiet_parameter_checks();
  *refusal = HostOpenRefusal::none;
  std::string confined;
  if (!host_files_root.empty()) {
    *refusal = windows_name_refusal(name);
    if (*refusal != HostOpenRefusal::none) return -1;
    confined = host_files_root;
    if (confined.back() != '\\' && confined.back() != '/') confined += '\\';
    confined += name;
    name = confined.c_str();
  }
  const int flags = open_flags_for(mode, {_O_RDONLY, _O_WRONLY, _O_RDWR, _O_APPEND, _O_CREAT, _O_TRUNC});
  return _open(name, flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

int host_close(int fd) {
  quiet_parameter_checks();
  return _close(fd);
}

std::int64_t host_read(int fd, void* buffer, std::uint32_t bytes) {
  quiet_parameter_checks();
  // _read takes an unsigned int but refuses counts above INT_MAX.
  if (bytes > 0x7FFFFFFFu) bytes = 0x7FFFFFFFu;
  return _read(fd, buffer, bytes);
}

std::int64_t host_write(int fd, const void* buffer, std::uint32_t bytes) {
  quiet_parameter_checks();
  if (bytes > 0x7FFFFFFFu) bytes = 0x7FFFFFFFu;
  return _write(fd, buffer, bytes);
}

std::int64_t host_seek(int fd, std::int32_t offset, int origin) {
  quiet_parameter_checks();
  int whence;
  switch (origin) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: return -1;
  }
  return _lseeki64(fd, offset, whence);
}
