// Files that must outlive a failed run: made private, and on the disk
// before the step that needs them.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"

// Builds the path one prefix at a time: "a/b/c" makes "a", "a/b", then "a/b/c", the last when find
// returns npos and substr takes the whole string. The search starts at 1 so a leading slash is not
// a step of its own.
bool make_private_directories(const char* path) {
  std::string partial(path);
  // Each directory from the top down; the ones there already stay as they are.
  for (std::size_t slash = partial.find('/', 1);; slash = partial.find('/', slash + 1)) {
    const std::string step = partial.substr(0, slash);
    if (!step.empty() && mkdir(step.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat info;
  // EEXIST is also what mkdir gives for a plain file, so the end result is checked here.
  if (stat(path, &info) != 0) return false;
  if (!S_ISDIR(info.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

// O_EXCL makes this fail if the name exists, even as a symbolic link, so no earlier file is
// reused. The caller owns the stream.
std::FILE* create_private_file(const char* path) {
  const int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "w+b");
  if (file == nullptr) {
    // close and unlink may change errno; the caller should see why fdopen failed.
    const int error = errno;
    close(fd);
    unlink(path);
    errno = error;
  }
  return file;
}

// The order matters: fflush hands the stream's buffer to the kernel, and fsync can only push out
// what the kernel has.
bool sync_file(std::FILE* file) { return std::fflush(file) == 0 && fsync(fileno(file)) == 0; }

// Syncing a file does not cover its name; a new or renamed entry lasts only once its directory is
// synced too.
bool sync_directory(const char* path) {
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  const int error = errno;
  close(fd);
  errno = error;
  return synced;
}

void find_names(const char* directory, const char* prefix, const char* suffix,
                void (*take)(const char* name, void* context), void* context) {
  DIR* listing = opendir(directory);
  if (listing == nullptr) return;
  const std::size_t prefix_length = std::strlen(prefix);
  const std::size_t suffix_length = std::strlen(suffix);
  while (const dirent* entry = readdir(listing)) {
    const std::size_t length = std::strlen(entry->d_name);
    // Keeps prefix and suffix from overlapping ("ab" and "bc" do not match "abc", 3 < 4) and the
    // subtraction below from wrapping.
    if (length < prefix_length + suffix_length) continue;
    if (std::strncmp(entry->d_name, prefix, prefix_length) != 0) continue;
    if (std::strcmp(entry->d_name + length - suffix_length, suffix) != 0) continue;
    // The name belongs to the listing and may be overwritten by the next readdir, so take must
    // copy what it keeps.
    take(entry->d_name, context);
  }
  closedir(listing);
}

bool same_file(const char* first, const char* second) {
  struct stat a, b;
  return stat(first, &a) == 0 && stat(second, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
