// Files the tool itself opens on Windows, by names as typed (wide calls),
// and output files that replace a previous file only when complete: a
// temporary file beside the target, moved over it in one step.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/windows/final_path.h"
#include "platform/windows/wide_names.h"

namespace {

// Opens an existing path for a look at it only; INVALID_HANDLE_VALUE when
// there is nothing to open. Directories need FILE_FLAG_BACKUP_SEMANTICS.
HANDLE open_for_inspection(const std::wstring& path, DWORD access) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// A final path ("\\?\C:\x", "\\?\UNC\server\share\x") in the form
// GetFullPathNameW gives ("C:\x", "\\server\share\x"), so the two compare.
std::wstring without_raw_prefix(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

// The full path of a name by its text alone (GetFullPathNameW).
std::wstring full_path_text(const std::wstring& wide) {
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return without_raw_prefix(wide);
  std::wstring full(needed, L'\0');
  const DWORD got = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  full.resize(got < needed ? got : 0);
  return without_raw_prefix(full);
}

// Ordinal, case aside as NTFS sets it aside.
bool same_letters(const std::wstring& first, const std::wstring& second, std::size_t length) {
  return CompareStringOrdinal(first.data(), static_cast<int>(length), second.data(), static_cast<int>(length), TRUE) ==
         CSTR_EQUAL;
}

bool same_path_text(const std::wstring& first, const std::wstring& second) {
  return !first.empty() && first.size() == second.size() && same_letters(first, second, first.size());
}

bool final_path_of_name(const std::wstring& name, std::wstring* path) {
  HANDLE look = open_for_inspection(name, 0);
  if (look == INVALID_HANDLE_VALUE) return false;
  const bool known = final_path_of(look, path);
  CloseHandle(look);
  if (known) *path = without_raw_prefix(*path);
  return known;
}

// The file itself through every link when it is there; else its folder so,
// with the last part added; else the full path by the text alone.
std::wstring normal_path(const char* name) {
  std::wstring wide;
  if (!file_call_name(name, &wide)) return L"";
  std::wstring path;
  if (final_path_of_name(wide, &path)) return path;
  const std::size_t separator = wide.find_last_of(L"\\/");
  const std::wstring last = separator == std::wstring::npos ? wide : wide.substr(separator + 1);
  if (!last.empty() && last != L"." && last != L".." && last.find(L':') == std::wstring::npos) {
    const std::wstring folder = separator == std::wstring::npos ? L"." : wide.substr(0, separator + 1);
    if (final_path_of_name(folder, &path)) {
      if (path.empty() || path.back() != L'\\') path += L'\\';
      return path + last;
    }
  }
  return full_path_text(wide);
}

}  // namespace

bool same_path_name(const char* first, const char* second) {
  return same_path_text(normal_path(first), normal_path(second));
}

bool path_within(const char* name, const char* directory) {
  const std::wstring path = normal_path(name);
  std::wstring folder = normal_path(directory);
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  if (path.empty() || folder.empty() || path.size() < folder.size() || !same_letters(path, folder, folder.size()))
    return false;
  return path.size() == folder.size() || path[folder.size()] == L'\\';
}

std::FILE* stream_on(HANDLE file, int flags, const char* mode) {
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), flags | _O_BINARY);
  if (fd < 0) {
    CloseHandle(file);
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, mode);
  if (stream == nullptr) _close(fd);
  return stream;
}

std::FILE* read_write_stream(const char* name, DWORD disposition, DWORD attributes, const char* mode) {
  std::wstring wide;
  if (!file_call_name(name, &wide)) return nullptr;
  HANDLE file =
      CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition, attributes, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    record_system_error();
    return nullptr;
  }
  std::FILE* stream = stream_on(file, _O_RDWR, mode);
  if (stream == nullptr) record_system_error(ERROR_NOT_ENOUGH_MEMORY);
  return stream;
}

bool same_existing_file(const char* first, const char* second) {
  BY_HANDLE_FILE_INFORMATION info[2];
  const char* names[2] = {first, second};
  for (int i = 0; i < 2; ++i) {
    std::wstring wide;
    if (!file_call_name(names[i], &wide)) return false;
    HANDLE file = open_for_inspection(wide, FILE_READ_ATTRIBUTES);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool known = GetFileInformationByHandle(file, &info[i]) != 0;
    CloseHandle(file);
    if (!known) return false;
  }
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
}

void set_binary_output(std::FILE* stream) {
  std::fflush(stream);
  _setmode(_fileno(stream), _O_BINARY);
}

bool is_open_directory(std::FILE* file) {
  struct _stat64 info {};
  return _fstat64(_fileno(file), &info) == 0 && (info.st_mode & _S_IFDIR) != 0;
}

std::FILE* open_file(const char* name, const char* mode) {
  std::wstring wide;
  if (!file_call_name(name, &wide)) return nullptr;
  const bool writing = mode[0] == 'w';
  HANDLE file = writing ? CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr)
                        : CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    record_system_error();
    return nullptr;
  }
  std::FILE* stream = stream_on(file, writing ? _O_WRONLY : _O_RDONLY, writing ? "wb" : "rb");
  if (stream == nullptr) record_system_error(ERROR_NOT_ENOUGH_MEMORY);
  return stream;
}

OutputTarget inspect_output_target(const char* path, char* resolved, std::size_t resolved_size) {
  const int copied = std::snprintf(resolved, resolved_size, "%s", path);
  if (copied < 0 || static_cast<std::size_t>(copied) >= resolved_size) {
    record_system_error(ERROR_FILENAME_EXCED_RANGE);
    return OutputTarget::not_writable;
  }
  std::wstring wide;
  if (!file_call_name(path, &wide)) return OutputTarget::not_writable;
  HANDLE look = open_for_inspection(wide, 0);
  if (look == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A missing folder or a bad name: creating the temporary file beside
    // it fails next, with the system's reason for that.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME)
      return OutputTarget::absent;
    record_system_error(error);  // there, but out of reach
    return OutputTarget::not_writable;
  }
  const DWORD type = GetFileType(look);
  BY_HANDLE_FILE_INFORMATION info;
  const bool have_info = type == FILE_TYPE_DISK && GetFileInformationByHandle(look, &info) != 0;
  if (type == FILE_TYPE_DISK && !have_info) record_system_error();
  // A symbolic link is written through, as elsewhere: the file it leads to
  // is replaced and the link stays. The handle above followed every link;
  // where its final path is not the name's own full path, the final path is
  // the one replaced (the same file, whatever led there).
  std::wstring final_path;
  std::string final_text;
  const bool through_link = have_info && final_path_of(look, &final_path) &&
                            !same_path_text(without_raw_prefix(final_path), full_path_text(wide)) &&
                            utf8_from_wide(final_path.c_str(), &final_text);
  CloseHandle(look);
  if (through_link) {
    const int fits = std::snprintf(resolved, resolved_size, "%s", final_text.c_str());
    if (fits < 0 || static_cast<std::size_t>(fits) >= resolved_size) {
      record_system_error(ERROR_FILENAME_EXCED_RANGE);
      return OutputTarget::not_writable;
    }
    if (!file_call_name(resolved, &wide)) return OutputTarget::not_writable;
  }
  // A console, a pipe, a device such as NUL: written in place.
  if (type != FILE_TYPE_DISK) return OutputTarget::special_file;
  if (!have_info) return OutputTarget::not_writable;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return OutputTarget::special_file;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    record_system_error(ERROR_ACCESS_DENIED);
    return OutputTarget::not_writable;
  }
  // The file is replaced at the end, which needs write and delete access and
  // nobody holding it open without sharing: ask now, not after the transfer.
  HANDLE probe = open_for_inspection(wide, GENERIC_WRITE | DELETE);
  if (probe == INVALID_HANDLE_VALUE) {
    record_system_error();
    return OutputTarget::not_writable;
  }
  CloseHandle(probe);
  return OutputTarget::regular_file;
}

std::FILE* create_temp_beside(const char* target, char* temp_name, std::size_t temp_name_size) {
  static unsigned attempt_counter = 0;
  const unsigned long process = GetCurrentProcessId();
  // A short name in the target's directory, whatever the target's name.
  int directory_length = 0;
  for (int i = 0; target[i] != '\0'; ++i) {
    if (target[i] == '\\' || target[i] == '/' || target[i] == ':') directory_length = i + 1;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const unsigned serial = (GetTickCount() + attempt_counter++) & 0xFFFFFF;
    const int written = std::snprintf(temp_name, temp_name_size, "%.*s.wrenlo-%lx-%06x", directory_length, target,
                                      process, serial);
    if (written < 0 || static_cast<std::size_t>(written) >= temp_name_size) {
      record_system_error(ERROR_FILENAME_EXCED_RANGE);
      return nullptr;
    }
    std::wstring wide;
    if (!file_call_name(temp_name, &wide)) return nullptr;
    // Shared for deletion, so the interrupt handler can remove it while the
    // main thread still holds it open (it goes when the last handle closes).
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      record_system_error(error);
      return nullptr;
    }
    std::FILE* stream = stream_on(file, _O_WRONLY, "wb");
    if (stream == nullptr) {
      record_system_error(ERROR_NOT_ENOUGH_MEMORY);
      DeleteFileW(wide.c_str());
    }
    return stream;
  }
  record_system_error(ERROR_FILE_EXISTS);
  return nullptr;
}

bool replace_with_temp(const char* temp_name, const char* target) {
  // Windows files carry no permission bits to copy: a new file gets the
  // directory's defaults either way, and a read-only target was refused
  // before the transfer. The caller has closed the temporary file.
  std::wstring wide_temp;
  std::wstring wide_target;
  if (!file_call_name(temp_name, &wide_temp) || !file_call_name(target, &wide_target)) return false;
  if (MoveFileExW(wide_temp.c_str(), wide_target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return true;
  record_system_error();
  return false;
}

// Without MOVEFILE_REPLACE_EXISTING the move fails where the name is taken;
// write-through puts the folder's change on the disk before it returns.
bool move_without_replacing(const char* from, const char* to) {
  std::wstring wide_from;
  std::wstring wide_to;
  if (!file_call_name(from, &wide_from) || !file_call_name(to, &wide_to)) return false;
  if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_WRITE_THROUGH) == 0) {
    record_system_error();
    return false;
  }
  return true;
}

// No permission bits to give: a new file gets the folder's defaults.
bool place_new_file(const char* temp_name, const char* target) { return move_without_replacing(temp_name, target); }

bool make_output_folder(const char* path) {
  std::wstring wide;
  if (!file_call_name(path, &wide)) return false;
  if (CreateDirectoryW(wide.c_str(), nullptr) != 0) return true;
  record_system_error();
  return false;
}

void remove_empty_folder_quietly(const char* path) {
  std::wstring wide;
  if (file_call_name(path, &wide)) RemoveDirectoryW(wide.c_str());
}

void remove_file_quietly(const char* path) {
  std::wstring wide;
  if (file_call_name(path, &wide)) DeleteFileW(wide.c_str());
}
