#include "platform/directory_facts.h"

#include <windows.h>

#include <cerrno>
#include <string>

#include "platform/windows/wide_names.h"

int directory_write_problem(const char* path) {
  std::wstring wide;
  if (!file_call_name(path, &wide)) return errno;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    record_system_error();
    return errno;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ENOTDIR;
  // Windows decides by the folder's access list, which only an attempt
  // reads for certain: a file that is gone again when its handle closes.
  std::wstring probe = wide + L"\\.wrenlo-doctor-probe";
  HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS) return 0;  // left by a run killed outright: the folder takes files
    record_system_error(error);
    return errno;
  }
  CloseHandle(file);
  return 0;
}

bool list_directory(const char* path, void (*each)(const char* name, void* context), void* context) {
  std::wstring wide;
  if (!file_call_name(path, &wide)) return false;
  wide += L"\\*";
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(wide.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    record_system_error();
    return false;
  }
  do {
    std::string name;
    if (!utf8_from_wide(found.cFileName, &name) || name == "." || name == "..") continue;
    each(name.c_str(), context);
  } while (FindNextFileW(search, &found));
  const DWORD error = GetLastError();
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) {
    record_system_error(error);
    return false;
  }
  return true;
}
