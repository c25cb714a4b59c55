// The files a running program opens on the host, on Windows: wide calls on
// the program's UTF-8 names, descriptors of the C library over the handles
// (binary: no CR LF translation), and with --root two checks, the name's
// text first (names_beneath) and then the final path of what was opened.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/open_modes.h"
#include "platform/platform.h"
#include "platform/windows/final_path.h"
#include "platform/windows/names_beneath.h"
#include "platform/windows/wide_names.h"

namespace {

std::string root_as_given;  // the directory of --root, as typed; empty: none
std::wstring root_final;    // and its final path

// The C library calls this on a descriptor it does not know; the target
// program may name any number, and the answer must be -1, not an abort.
void ignore_invalid_parameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned, std::uintptr_t) {}

bool quiet_parameter_checks() {
  static const bool installed = (_set_invalid_parameter_handler(ignore_invalid_parameter), true);
  return installed;
}

bool within_root(HANDLE handle) {
  std::wstring final_path;
  return final_path_of(handle, &final_path) && final_path_within(root_final, final_path);
}

// The folder a new file would be made in lies beneath the root.
bool parent_within_root(const std::wstring& path) {
  const std::size_t separator = path.find_last_of(L"\\/");
  const std::wstring parent = separator == std::wstring::npos ? L"." : path.substr(0, separator);
  HANDLE folder = CreateFileW(parent.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return true;  // the create fails by itself, with its own reason
  std::wstring final_path;
  const bool inside = final_path_of(folder, &final_path) &&
                      (final_path_within(root_final, final_path) ||
                       CompareStringOrdinal(final_path.data(), static_cast<int>(final_path.size()), root_final.data(),
                                            static_cast<int>(root_final.size()), TRUE) == CSTR_EQUAL);
  CloseHandle(folder);
  return inside;
}

// Removes a file this open has just made, through its own handle (the name
// may lead elsewhere by now).
void delete_through(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

}  // namespace

bool confine_host_files(const char* directory) {
  root_as_given.clear();
  root_final.clear();
  if (directory == nullptr) return true;
  std::wstring wide;
  if (!file_call_name(directory, &wide)) return false;
  HANDLE folder = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    record_system_error();
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool is_folder = GetFileInformationByHandle(folder, &info) != 0 &&
                         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool have_final = is_folder && final_path_of(folder, &root_final);
  CloseHandle(folder);
  if (!is_folder) record_system_error(ERROR_DIRECTORY);
  if (!have_final) return false;
  root_as_given = directory;
  while (root_as_given.size() > 1 && (root_as_given.back() == '\\' || root_as_given.back() == '/'))
    root_as_given.pop_back();
  return true;
}

int host_open(const char* name, HostOpenMode mode, HostOpenRefusal* refusal) {
  quiet_parameter_checks();
  *refusal = HostOpenRefusal::none;
  std::wstring wide;
  // The program's name is UTF-8 (ASCII being the usual case); other bytes
  // would name some other file, so they name none.
  if (!wide_from_utf8(name, &wide)) {
    *refusal = HostOpenRefusal::not_text;
    return -1;
  }
  const bool confined = !root_as_given.empty();
  std::string joined = name;
  if (confined) {
    *refusal = windows_name_refusal(name);
    if (*refusal != HostOpenRefusal::none) return -1;
  }
  // A name Windows would change (a trailing dot) or read as a device.
  if (unusable_name_reason(name) != nullptr) {
    *refusal = HostOpenRefusal::unusable;
    return -1;
  }
  if (confined) {
    joined = root_as_given;
    if (joined.back() != '\\' && joined.back() != '/') joined += '\\';
    joined += name;
  }
  if (!file_call_name(joined.c_str(), &wide)) return -1;

  DWORD access = 0;
  if (mode.read) access |= GENERIC_READ;
  if (mode.write || mode.truncate) access |= GENERIC_WRITE;
  const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE file = INVALID_HANDLE_VALUE;
  bool created = false;
  if (mode.create) {
    // The folder is checked before anything is made in it; the new file
    // itself is checked again below.
    if (confined && !parent_within_root(wide)) {
      *refusal = HostOpenRefusal::link_out;
      return -1;
    }
    file = CreateFileW(wide.c_str(), access | DELETE, sharing, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    created = file != INVALID_HANDLE_VALUE;
    const DWORD error = GetLastError();
    if (!created && error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      record_system_error(error);
      return -1;
    }
  }
  // An existing file is opened as it is and truncated only once it is
  // known to lie beneath the root.
  if (!created) file = CreateFileW(wide.c_str(), access, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    record_system_error();
    return -1;
  }
  if (confined && !within_root(file)) {
    if (created) delete_through(file);
    CloseHandle(file);
    *refusal = HostOpenRefusal::link_out;
    return -1;
  }
  if (mode.truncate && !created) {
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) {
      record_system_error();
      CloseHandle(file);
      return -1;
    }
  }
  // Creating and truncating were done above; the descriptor takes the rest.
  const int flags = open_flags_for(mode, {_O_RDONLY, _O_WRONLY, _O_RDWR, _O_APPEND, 0, 0});
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), flags | _O_BINARY);
  if (fd < 0) {
    if (created) delete_through(file);
    CloseHandle(file);
    errno = EMFILE;
  }
  return fd;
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
  // The console's descriptors are in text mode for the tool's messages; the
  // program's bytes pass untranslated ("\n" stays "\n").
  const bool console = fd == 1 || fd == 2;
  const int previous = console ? _setmode(fd, _O_BINARY) : -1;
  const int written = _write(fd, buffer, bytes);
  if (previous != -1) _setmode(fd, previous);
  return written;
}

std::int64_t host_seek(int fd, std::int32_t offset, int origin) {
  quiet_parameter_checks();
  const int whence = seek_whence_for(origin);
  if (whence < 0) return -1;
  return _lseeki64(fd, offset, whence);
}
