#include "platform/journal_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace {

std::FILE* open_existing(const char* path) {
  const int fd = open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "r+b");
  if (file == nullptr) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return file;
}

const JournalFileCalls PLATFORM = {create_private_file,    open_existing,      sync_file, sync_directory,
                                   move_without_replacing, remove_file_quietly};

}  // namespace

const JournalFileCalls& platform_journal_calls() { return PLATFORM; }
