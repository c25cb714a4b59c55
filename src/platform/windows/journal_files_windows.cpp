#include "platform/journal_files.h"

#include <windows.h>
#include <fcntl.h>

#include <string>

#include "platform/platform.h"
#include "platform/windows/wide_names.h"

namespace {

std::FILE* open_existing(const char* path) {
  std::wstring wide;
  if (!file_call_name(path, &wide)) return nullptr;
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    record_system_error();
    return nullptr;
  }
  std::FILE* stream = stream_on(file, _O_RDWR, "r+b");
  if (stream == nullptr) record_system_error(ERROR_NOT_ENOUGH_MEMORY);
  return stream;
}

const JournalFileCalls PLATFORM = {create_private_file, open_existing, sync_file,
                                   sync_directory,      move_without_replacing,     remove_file_quietly};

}  // namespace

const JournalFileCalls& platform_journal_calls() { return PLATFORM; }
