// Output files that replace a previous file only when complete: a
// temporary file beside the target, renamed over it in one step.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

bool copy_name(char* out, std::size_t size, const char* name) {
  const int written = std::snprintf(out, size, "%s", name);
  return written >= 0 && static_cast<std::size_t>(written) < size;
}

// "." and ".." and doubled slashes taken out of an absolute name by its text.
std::string lexically_normal(const std::string& absolute) {
  std::string normal;
  std::size_t at = 0;
  while (at < absolute.size()) {
    while (at < absolute.size() && absolute[at] == '/') ++at;
    std::size_t end = absolute.find('/', at);
    if (end == std::string::npos) end = absolute.size();
    const std::string part = absolute.substr(at, end - at);
    if (part == "..") {
      const std::size_t slash = normal.rfind('/');
      normal.erase(slash == std::string::npos ? 0 : slash);
    } else if (!part.empty() && part != ".") {
      normal += "/" + part;
    }
    at = end;
  }
  return normal.empty() ? "/" : normal;
}

std::string real_path_or_empty(const char* name) {
  char* real = realpath(name, nullptr);
  if (real == nullptr) return "";
  std::string text = real;
  std::free(real);
  return text;
}

// The file itself resolved when it is there; else its folder resolved and
// the last part added; else the text alone, made absolute.
std::string normal_path(const char* name) {
  std::string real = real_path_or_empty(name);
  if (!real.empty()) return real;
  const std::string text = name;
  const std::size_t slash = text.rfind('/');
  const std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
  if (!last.empty() && last != "." && last != "..") {
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : text.substr(0, slash));
    real = real_path_or_empty(folder.c_str());
    if (!real.empty()) return real == "/" ? "/" + last : real + "/" + last;
  }
  if (!text.empty() && text[0] == '/') return lexically_normal(text);
  char* here = getcwd(nullptr, 0);
  const std::string absolute = std::string(here != nullptr ? here : "") + "/" + text;
  std::free(here);
  return lexically_normal(absolute);
}

}  // namespace

bool same_path_name(const char* first, const char* second) { return normal_path(first) == normal_path(second); }

bool path_within(const char* name, const char* directory) {
  const std::string path = normal_path(name);
  const std::string folder = normal_path(directory);
  if (path == folder) return true;
  const std::string prefix = folder == "/" ? folder : folder + "/";
  return path.compare(0, prefix.size(), prefix) == 0;
}

const char* unusable_name_reason(const char*) { return nullptr; }

bool same_existing_file(const char* first, const char* second) {
  struct stat one;
  struct stat other;
  if (stat(first, &one) != 0 || stat(second, &other) != 0) return false;
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

OutputTarget inspect_output_target(const char* path, char* resolved, std::size_t resolved_size) {
  if (!copy_name(resolved, resolved_size, path)) {
    errno = ENAMETOOLONG;
    return OutputTarget::not_writable;
  }
  struct stat info;
  if (lstat(path, &info) != 0) return OutputTarget::absent;
  if (S_ISLNK(info.st_mode)) {
    // Written through: the file the link names is replaced, the link stays.
    char* real = realpath(path, nullptr);
    if (real == nullptr) return OutputTarget::dangling_link;
    const bool fits = copy_name(resolved, resolved_size, real);
    std::free(real);
    if (!fits) {
      errno = ENAMETOOLONG;
      return OutputTarget::not_writable;
    }
    if (stat(resolved, &info) != 0) return OutputTarget::dangling_link;
  }
  if (!S_ISREG(info.st_mode)) return OutputTarget::special_file;
  if (access(resolved, W_OK) != 0) return OutputTarget::not_writable;
  return OutputTarget::regular_file;
}

std::FILE* create_temp_beside(const char* target, char* temp_name, std::size_t temp_name_size) {
  // A short name in the target's directory, so any name the target may have
  // still leaves room for it, and the rename stays on one file system.
  const char* slash = std::strrchr(target, '/');
  const int directory_length = slash != nullptr ? static_cast<int>(slash - target + 1) : 0;
  const int written = std::snprintf(temp_name, temp_name_size, "%.*s.wrenlo-XXXXXX", directory_length, target);
  if (written < 0 || static_cast<std::size_t>(written) >= temp_name_size) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  int fd = mkstemp(temp_name);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    close(fd);
    unlink(temp_name);
  }
  return file;
}

bool replace_with_temp(const char* temp_name, const char* target) {
  // mkstemp made the file 0600; give it what fopen would have given a new
  // file, or keep the mode of the file it replaces.
  struct stat old_info;
  mode_t mode;
  if (stat(target, &old_info) == 0) {
    mode = old_info.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  if (chmod(temp_name, mode) != 0) return false;
  return rename(temp_name, target) == 0;
}

bool move_without_replacing(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  // EINVAL: this file system cannot refuse in the rename itself.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
#endif
  // A hard link never replaces a name, where rename(2) would.
  if (link(from, to) == 0) {
    unlink(from);
    return true;
  }
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return false;
  // No hard links either (a FAT stick where the kernel is old): look first.
  struct stat info;
  if (lstat(to, &info) == 0) {
    errno = EEXIST;
    return false;
  }
  return rename(from, to) == 0;
}

bool place_new_file(const char* temp_name, const char* target) {
  const mode_t mask = umask(0);
  umask(mask);
  if (chmod(temp_name, 0666 & ~mask) != 0) return false;
  return move_without_replacing(temp_name, target);
}

bool make_output_folder(const char* path) { return mkdir(path, 0777) == 0; }

void remove_empty_folder_quietly(const char* path) { rmdir(path); }

void remove_file_quietly(const char* path) { unlink(path); }
