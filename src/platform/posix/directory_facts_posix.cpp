#include "platform/directory_facts.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int directory_write_problem(const char* path) {
  struct stat info {};
  if (stat(path, &info) != 0) return errno;
  if (!S_ISDIR(info.st_mode)) return ENOTDIR;
  // access(2) answers for the real user, who is the one running the tool,
  // and knows read-only file systems.
  if (access(path, W_OK | X_OK) != 0) return errno;
  return 0;
}

bool list_directory(const char* path, void (*each)(const char* name, void* context), void* context) {
  DIR* directory = opendir(path);
  if (directory == nullptr) return false;
  errno = 0;
  while (const dirent* entry = readdir(directory)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) each(entry->d_name, context);
    errno = 0;
  }
  const int error = errno;
  closedir(directory);
  errno = error;
  return error == 0;
}
