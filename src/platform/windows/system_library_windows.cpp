/*
 * Finds a function in a DLL of the system directory; null on failure.
 */
#include "platform/system_library.h"

#include <windows.h>

#include <string>

void* system_library_function(const wchar_t* library, const char* function) {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  // Too small a buffer returns the size needed, not 0.
  if (length == 0 || length >= MAX_PATH) return nullptr;
  const std::wstring path = std::wstring(folder, length) + L"\\" + library;
  // Never freed here, so the returned address stays valid.
  HMODULE loaded = LoadLibraryW(path.c_str());
  if (loaded == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(loaded, function));
}
