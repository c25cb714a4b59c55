#include "platform/posix/open_beneath.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#if defined(__linux__) && defined(SYS_openat2)
#include <linux/openat2.h>
#define WRENLO_HAVE_OPENAT2 1
#endif

namespace {

#ifdef O_PATH
constexpr int DIRECTORY_LOOKUP = O_PATH;  // no read permission needed to pass through
#else
constexpr int DIRECTORY_LOOKUP = O_RDONLY;
#endif

constexpr int MAX_LINKS = 40;   // as the kernel's own limit on links in one lookup
constexpr int MAX_DEPTH = 256;  // directories open at once during one walk

int refuse(HostOpenRefusal* refusal, HostOpenRefusal why) {
  *refusal = why;
  errno = EXDEV;  // what the kernel's own RESOLVE_BENEATH answers
  return -1;
}

// The name alone, before any file is looked at: absolute, or ".." above
// the top. Such names are refused the same way by both ways of opening.
HostOpenRefusal name_refusal(const char* name) {
  if (name[0] == '/') return HostOpenRefusal::absolute;
  int depth = 0;
  for (const char* at = name; *at != '\0';) {
    while (*at == '/') ++at;
    const char* end = at;
    while (*end != '\0' && *end != '/') ++end;
    const std::size_t length = static_cast<std::size_t>(end - at);
    if (length == 2 && at[0] == '.' && at[1] == '.') {
      if (--depth < 0) return HostOpenRefusal::above_root;
    } else if (length > 0 && !(length == 1 && at[0] == '.')) {
      ++depth;
    }
    at = end;
  }
  return HostOpenRefusal::none;
}

#ifdef WRENLO_HAVE_OPENAT2
bool kernel_lacks_openat2 = false;

// -1 with errno ENOSYS when the kernel has no openat2.
int open_with_openat2(int root_fd, const char* name, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0;; ++attempt) {
    const long fd = syscall(SYS_openat2, root_fd, name, &how, sizeof how);
    // EAGAIN: a rename elsewhere raced with a ".." in the lookup; try again.
    if (fd < 0 && errno == EAGAIN && attempt < 8) continue;
    return static_cast<int>(fd);
  }
}
#endif

// The directories of one walk, the first being the root (not ours to close).
struct DirectoryStack {
  int fds[MAX_DEPTH];
  int top = 0;
  int current() const { return fds[top]; }
  ~DirectoryStack() {
    const int saved = errno;
    for (int i = top; i > 0; --i) close(fds[i]);
    errno = saved;
  }
};

}  // namespace

int open_beneath_by_walk(int root_fd, const char* name, int flags, mode_t mode, HostOpenRefusal* refusal) {
  *refusal = HostOpenRefusal::none;
  if (name[0] == '/') return refuse(refusal, HostOpenRefusal::absolute);
  if (name[0] == '\0') {
    errno = ENOENT;
    return -1;
  }
  // What is still to be walked; a symbolic link's text replaces its own
  // component in it.
  char path[PATH_MAX];
  if (std::strlen(name) >= sizeof path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::strcpy(path, name);
  DirectoryStack stack;
  stack.fds[0] = root_fd;
  int links = 0;
  std::size_t at = 0;

  for (;;) {
    while (path[at] == '/') ++at;
    std::size_t end = at;
    while (path[end] != '\0' && path[end] != '/') ++end;
    std::size_t after = end;
    while (path[after] == '/') ++after;
    const bool last = path[after] == '\0';
    const bool trailing_slash = last && after > end;

    char component[NAME_MAX + 1];
    const std::size_t length = end - at;
    if (length > NAME_MAX) {
      errno = ENAMETOOLONG;
      return -1;
    }
    std::memcpy(component, path + at, length);
    component[length] = '\0';

    const bool dot = length == 0 || std::strcmp(component, ".") == 0;
    const bool dot_dot = std::strcmp(component, "..") == 0;
    if (dot || dot_dot) {
      if (dot_dot) {
        if (stack.top == 0) return refuse(refusal, links > 0 ? HostOpenRefusal::link_out : HostOpenRefusal::above_root);
        close(stack.fds[stack.top--]);
      }
      if (last) return openat(stack.current(), ".", flags | O_CLOEXEC, mode);
      at = after;
      continue;
    }

    int fd;
    if (last) {
      fd = openat(stack.current(), component, flags | O_NOFOLLOW | O_CLOEXEC | (trailing_slash ? O_DIRECTORY : 0), mode);
    } else {
      fd = openat(stack.current(), component, DIRECTORY_LOOKUP | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd >= 0) {
      if (last) return fd;
      if (stack.top + 1 >= MAX_DEPTH) {
        close(fd);
        errno = ENAMETOOLONG;
        return -1;
      }
      stack.fds[++stack.top] = fd;
      at = after;
      continue;
    }

    // A symbolic link refuses O_NOFOLLOW (ELOOP; EMLINK on some systems;
    // ENOTDIR when asked for a directory). Anything else is a plain failure.
    const int error = errno;
    if (error != ELOOP && error != EMLINK && error != ENOTDIR) return -1;
    char target[PATH_MAX];
    const ssize_t target_length = readlinkat(stack.current(), component, target, sizeof target - 1);
    if (target_length < 0) {
      errno = error;  // not a link after all
      return -1;
    }
    target[target_length] = '\0';
    if (++links > MAX_LINKS) {
      errno = ELOOP;
      return -1;
    }
    if (target[0] == '/') return refuse(refusal, HostOpenRefusal::link_out);
    // The link's text, then whatever followed the link in the name.
    const std::size_t rest = std::strlen(path + end);
    if (static_cast<std::size_t>(target_length) + rest >= sizeof path) {
      errno = ENAMETOOLONG;
      return -1;
    }
    std::memmove(path + target_length, path + end, rest + 1);
    std::memcpy(path, target, static_cast<std::size_t>(target_length));
    at = 0;
  }
}

int open_beneath(int root_fd, const char* name, int flags, mode_t mode, HostOpenRefusal* refusal) {
  *refusal = name_refusal(name);
  if (*refusal != HostOpenRefusal::none) {
    errno = EXDEV;
    return -1;
  }
#ifdef WRENLO_HAVE_OPENAT2
  if (!kernel_lacks_openat2) {
    const int fd = open_with_openat2(root_fd, name, flags, mode);
    if (fd >= 0) return fd;
    if (errno != ENOSYS) {
      // The name itself stays beneath (checked above), so leaving the
      // directory can only be a symbolic link's doing.
      if (errno == EXDEV) *refusal = HostOpenRefusal::link_out;
      return -1;
    }
    kernel_lacks_openat2 = true;
  }
#endif
  return open_beneath_by_walk(root_fd, name, flags, mode, refusal);
}
