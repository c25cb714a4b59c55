#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/cache_files.h"

// cache_directory is platform_posix.cpp's, beside state_directory.

bool cacheable_file_facts(std::FILE* file, const char* name, FileFacts* facts, std::string* absolute) {
  struct stat info;
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  char* resolved = realpath(name, nullptr);
  if (resolved == nullptr) return false;
  *absolute = resolved;
  std::free(resolved);
  facts->size = static_cast<std::uint64_t>(info.st_size);
  facts->modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  facts->device = static_cast<std::uint64_t>(info.st_dev);
  facts->file_number = static_cast<std::uint64_t>(info.st_ino);
  return true;
}

bool move_into_place(const char* temporary, const char* target) { return std::rename(temporary, target) == 0; }
