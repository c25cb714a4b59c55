// Files that must outlive a failed run, on Windows: the folders under
// %LOCALAPPDATA% are the user's own already; a file is put on the disk with
// FlushFileBuffers, and a folder's names need no step of their own.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/windows/wide_names.h"

namespace {

// A name that cannot be looked up at all counts as no folder, since INVALID_FILE_ATTRIBUTES has
// the directory bit set too and must be ruled out first.
bool is_folder(const std::wstring& wide) {
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

// For "c:\a\b" the steps are "c:", "c:\a" and the whole path. The search starts at index 1, so a
// leading separator never yields an empty step.
bool make_private_directories(const char* path) {
  const std::string whole(path);
  DWORD error = ERROR_PATH_NOT_FOUND;
  // Each folder from the top down. A step that cannot be made (a drive, a
  // share's name) is not one this call needs to make: only the last counts.
  for (std::size_t at = whole.find_first_of("\\/", 1);; at = whole.find_first_of("\\/", at + 1)) {
    const std::string step = whole.substr(0, at);
    std::wstring wide;
    if (file_call_name(step.c_str(), &wide) && !is_folder(wide) && CreateDirectoryW(wide.c_str(), nullptr) == 0) {
      error = GetLastError();
    }
    if (at == std::string::npos) break;
  }
  std::wstring wide;
  if (!file_call_name(path, &wide)) return false;
  // The folder's presence decides, not the calls' results: if another process made it first,
  // CreateDirectoryW fails but this still succeeds. Otherwise the latest creation error is
  // recorded.
  if (!is_folder(wide)) {
    record_system_error(error);
    return false;
  }
  return true;
}

std::FILE* create_private_file(const char* path) {
  return read_write_stream(path, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, "w+b");
}

bool sync_file(std::FILE* file) {
  // The C library's buffer must reach the system first, as FlushFileBuffers knows nothing of bytes
  // still held in the stream.
  if (std::fflush(file) != 0) return false;
  if (FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) == 0) {
    record_system_error();
    return false;
  }
  return true;
}

bool sync_directory(const char*) { return true; }

// Passes bare names, without the directory, in the order the system finds them; subfolders that
// match are included. Each name lasts only for its call of take. A directory that cannot be
// searched yields no calls.
void find_names(const char* directory, const char* prefix, const char* suffix,
                void (*take)(const char* name, void* context), void* context) {
  std::wstring pattern;
  if (!file_call_name((std::string(directory) + "\\*").c_str(), &pattern)) return;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  const std::size_t prefix_length = std::strlen(prefix);
  const std::size_t suffix_length = std::strlen(suffix);
  do {
    std::string name;
    // In this loop, continue still runs FindNextFileW, so a skipped name does not stall the
    // search.
    if (!utf8_from_wide(found.cFileName, &name)) continue;
    // Prefix and suffix may not overlap: "ab" and "bc" do not match "abc" (3 < 4). This also keeps
    // the subtraction below from wrapping.
    if (name.size() < prefix_length + suffix_length) continue;
    if (name.compare(0, prefix_length, prefix) != 0) continue;
    if (name.compare(name.size() - suffix_length, suffix_length, suffix) != 0) continue;
    take(name.c_str(), context);
  } while (FindNextFileW(search, &found) != 0);
  FindClose(search);
}

// False also means that either name could not be opened or queried.
bool same_file(const char* first, const char* second) {
  BY_HANDLE_FILE_INFORMATION info[2];
  const char* names[2] = {first, second};
  for (int i = 0; i < 2; ++i) {
    std::wstring wide;
    if (!file_call_name(names[i], &wide)) return false;
    // Access 0 suffices to query the identity, and FILE_FLAG_BACKUP_SEMANTICS lets folders be
    // opened too.
    HANDLE look = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (look == INVALID_HANDLE_VALUE) return false;
    const bool have = GetFileInformationByHandle(look, &info[i]) != 0;
    CloseHandle(look);
    if (!have) return false;
  }
  // A file index is unique only within its volume, so the serial numbers must match as well.
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
}
