/*
 * Fetches and compares final paths: final_path_of asks the system for the resolved name of an open
 * handle, and final_path_within compares two such names as text, without touching the disk.
 */
#include "platform/windows/final_path.h"

#include "platform/windows/wide_names.h"

bool final_path_within(const std::wstring& root, const std::wstring& path) {
  std::size_t root_length = root.size();
  while (root_length > 0 && (root[root_length - 1] == L'\\' || root[root_length - 1] == L'/')) --root_length;
  // The separator test keeps siblings out: for root "\\?\C:\box", "\\?\C:\boxes\a" has "e" where
  // the backslash must be.
  if (root_length == 0 || path.size() <= root_length + 1 || path[root_length] != L'\\') return false;
  // Ordinal, ignoring case as NTFS does (its upper-case table, not a locale's).
  return CompareStringOrdinal(root.data(), static_cast<int>(root_length), path.data(),
                              static_cast<int>(root_length), TRUE) == CSTR_EQUAL;
}

bool final_path_of(HANDLE handle, std::wstring* path) {
  const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  // The size asked for counts the terminator, the length got does not; got >= needed means the
  // path grew between the calls.
  DWORD needed = GetFinalPathNameByHandleW(handle, nullptr, 0, flags);
  if (needed == 0) {
    record_system_error();
    return false;
  }
  path->assign(needed, L'\0');
  const DWORD got = GetFinalPathNameByHandleW(handle, path->data(), needed, flags);
  if (got == 0 || got >= needed) {
    record_system_error(got == 0 ? 0 : ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  path->resize(got);
  return true;
}
