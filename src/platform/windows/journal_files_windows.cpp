#include "platform/journal_files.h"

#include <windows.h>
#include <fcntl.h>

#include <string>

#include "platform/platform.h"
#include "platform/windows/wide_names.h"

namespace {

// A link in the entry's place is opened as itself, never followed.
std::FILE* open_existing(const char* path) {
  return read_write_stream(path, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, "r+b");
}

const JournalFileCalls PLATFORM = {create_private_file,    open_existing,      sync_file, sync_directory,
                                   move_without_replacing, remove_file_quietly};

}  // namespace

const JournalFileCalls& platform_journal_calls() { return PLATFORM; }
