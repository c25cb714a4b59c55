#include "platform/windows/wide_names.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {

DWORD recorded_error = 0;
int recorded_errno = 0;

int errno_for(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_DRIVE: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_INVALID_NAME:
    case ERROR_NO_UNICODE_TRANSLATION:
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_DIRECTORY: return ENOTDIR;
    default: return EIO;
  }
}

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

void record_system_error(DWORD error) {
  if (error == 0) error = GetLastError();
  if (error == 0) error = ERROR_GEN_FAILURE;
  recorded_error = error;
  recorded_errno = errno_for(error);
  errno = recorded_errno;
}

const char* system_reason(int error_number) {
  // The system's words only for the error the errno came from; anything
  // else (a C library failure, an errno set by the tool) is strerror's.
  if (recorded_error == 0 || error_number != recorded_errno) return std::strerror(error_number);
  static char text[512];
  wchar_t* words = nullptr;
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                          FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, recorded_error, 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
  std::string utf8;
  if (length == 0 || !utf8_from_wide(words, &utf8)) {
    if (words != nullptr) LocalFree(words);
    std::snprintf(text, sizeof text, "Windows error %lu", static_cast<unsigned long>(recorded_error));
    return text;
  }
  LocalFree(words);
  // One line, without the closing full stop, as the C library's reasons.
  while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r' || utf8.back() == ' ' || utf8.back() == '.'))
    utf8.pop_back();
  for (char& c : utf8)
    if (c == '\r' || c == '\n') c = ' ';
  std::snprintf(text, sizeof text, "%s", utf8.c_str());
  return text;
}

bool wide_from_utf8(const char* text, std::wstring* wide) {
  wide->clear();
  if (text[0] == '\0') return true;
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (length <= 0) {
    record_system_error(ERROR_NO_UNICODE_TRANSLATION);
    return false;
  }
  wide->resize(static_cast<std::size_t>(length));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide->data(), length);
  wide->resize(static_cast<std::size_t>(length - 1));
  return true;
}

bool utf8_from_wide(const wchar_t* wide, std::string* text) {
  text->clear();
  if (wide[0] == L'\0') return true;
  const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return false;
  text->resize(static_cast<std::size_t>(length));
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, text->data(), length, nullptr, nullptr);
  text->resize(static_cast<std::size_t>(length - 1));
  return true;
}

bool file_call_name(const char* name, std::wstring* wide) {
  if (!wide_from_utf8(name, wide)) return false;
  // Already in the form that skips the limit ("\\?\"), or a device ("\\.\").
  if (wide->size() >= 4 && is_separator((*wide)[0]) && is_separator((*wide)[1]) &&
      ((*wide)[2] == L'?' || (*wide)[2] == L'.') && is_separator((*wide)[3]))
    return true;
  // MAX_PATH counts the closing zero; a directory's name must leave room
  // for an 8.3 name beneath it (248). Below that every call takes it as is.
  constexpr std::size_t LIMIT = 248;
  if (wide->size() < LIMIT) {
    // A relative name may still become long beside the working directory.
    const DWORD full_length = GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr);
    if (full_length != 0 && full_length < LIMIT) return true;
  }
  std::wstring full(GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr) + 1, L'\0');
  const DWORD got = GetFullPathNameW(wide->c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (got == 0 || got >= full.size()) {
    record_system_error();
    return false;
  }
  full.resize(got);
  // "\\server\share\x" becomes "\\?\UNC\server\share\x".
  if (full.size() >= 2 && is_separator(full[0]) && is_separator(full[1])) {
    *wide = L"\\\\?\\UNC\\" + full.substr(2);
  } else {
    *wide = L"\\\\?\\" + full;
  }
  return true;
}
