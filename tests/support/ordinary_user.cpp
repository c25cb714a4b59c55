/*
 * Lets tests that run as root start programs as the user nobody, by putting setpriv in front of
 * the command line; for any other user the program and arguments pass through unchanged. Lowering
 * the user is not enough on its own, so the code also checks each directory on the way, copies an
 * unreachable program to a temporary directory, and changes the ownership or mode of files and
 * sockets the program needs. Callers should ask ordinary_user_unavailable first, because without
 * setpriv the wrapped command has an empty program name.
 */
#include "ordinary_user.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

namespace {

namespace fs = std::filesystem;

// Searches PATH first and then four system directories, which covers a PATH that is unset or lacks
// them. Empty entries are skipped, so "/a::/b" tries /a and /b but not the current directory.
// Returns an empty string when nothing executable is found.
std::string find_setpriv() {
  const char* path = std::getenv("PATH");
  std::string directories = std::string(path != nullptr ? path : "") + ":/usr/bin:/bin:/usr/sbin:/sbin";
  std::size_t start = 0;
  while (start <= directories.size()) {
    std::size_t end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    const std::string candidate = directories.substr(start, end - start) + "/setpriv";
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// Whether the user may do `what` (4 read, 2 write, 1 search or run) to a
// file with this owner and mode. The lowered side has no supplementary groups.
bool user_may(const struct stat& info, const OrdinaryUser& user, unsigned what) {
  // Exactly one set of bits counts: the owner's, else the group's, else the others'. A file of
  // mode 0077 owned by the user is therefore refused, although everyone else may use it.
  const unsigned shift = info.st_uid == user.uid ? 6 : info.st_gid == user.gid ? 3 : 0;
  return ((info.st_mode >> shift) & what) == what;
}

// The first directory from the top down to `path`'s parent that the user
// may not pass through; empty when there is none.
std::string blocking_directory(const std::string& path, const OrdinaryUser& user) {
  // Each directory is checked before the next part is added, so for /a/b/prog the loop checks /
  // and /a, and the check after it covers /a/b. The final component itself is not examined.
  const fs::path absolute = fs::absolute(path);
  fs::path walked = absolute.root_path();
  for (const fs::path& part : absolute.parent_path().relative_path()) {
    struct stat info {};
    // A directory that cannot be examined, such as a missing one, counts as blocking. stat follows
    // symbolic links, so it is the target's mode that matters.
    if (stat(walked.c_str(), &info) != 0 || !user_may(info, user, 1)) return walked.string();
    walked /= part;
  }
  struct stat info {};
  if (stat(walked.c_str(), &info) != 0 || !user_may(info, user, 1)) return walked.string();
  return "";
}

std::string blocked(const std::string& what, const std::string& directory) {
  return what + ": the ordinary user may not pass through " + directory;
}

// A directory of this test run's own, reachable by everyone, for copies of
// binaries that lie where the ordinary user cannot reach them.
class CopyDirectory {
 public:
  // Creates the directory on first use. mkdtemp gives it mode 0700, which would shut the ordinary
  // user out, hence the chmod. On failure the path stays empty and the next call tries again.
  const std::string& path() {
    if (path_.empty()) {
      char pattern[] = "/tmp/wrenlo-bin-XXXXXX";
      if (mkdtemp(pattern) != nullptr && chmod(pattern, 0755) == 0) path_ = pattern;
    }
    return path_;
  }
  // The one instance is a function-local static, so this runs when the test process exits
  // normally. The error code overload keeps a failed removal from throwing out of the destructor.
  ~CopyDirectory() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }

 private:
  std::string path_;
};

}  // namespace

bool running_as_root() { return geteuid() == 0; }

// An empty string means that tests can go ahead. The lookups and the trial run happen once per
// process, and the answer is kept.
std::string ordinary_user_unavailable() {
  if (!running_as_root()) return "";
  static const std::string reason = [] {
    if (getpwnam("nobody") == nullptr) return std::string("running as root, and there is no user nobody to run as");
    const std::string setpriv = find_setpriv();
    if (setpriv.empty()) return std::string("running as root, and setpriv (util-linux) is not installed");
    const OrdinaryUser user = ordinary_user();
    const ProcessResult probe = run_process(
        setpriv, {"--reuid=" + std::to_string(user.uid), "--regid=" + std::to_string(user.gid), "--clear-groups", "--",
                  "/bin/sh", "-c", "id -u"});
    // The printed uid is compared as well, since a successful exit alone would not show that the
    // user had really changed.
    if (probe.exit_status != 0 || probe.out != std::to_string(user.uid) + "\n") {
      return "running as root, and setpriv cannot run a program as nobody here: " + probe.err;
    }
    return std::string();
  }();
  return reason;
}

OrdinaryUser ordinary_user() {
  if (!running_as_root()) return {getuid(), getgid()};
  // These numbers apply only where the lookups below find no entry. A group named nogroup takes
  // precedence over nobody's own group.
  OrdinaryUser user{65534, 65534};
  if (const passwd* nobody = getpwnam("nobody")) {
    user.uid = nobody->pw_uid;
    user.gid = nobody->pw_gid;
  }
  if (const group* nogroup = getgrnam("nogroup")) user.gid = nogroup->gr_gid;
  return user;
}

// Returns the program's own path when the user can already reach and run it, otherwise the path of
// a copy. If copying fails it returns the original path and remembers nothing, so a later call
// tries again.
std::string reachable_by_ordinary_user(const std::string& program) {
  if (!running_as_root()) return program;
  const OrdinaryUser user = ordinary_user();
  struct stat info {};
  if (blocking_directory(program, user).empty() && stat(program.c_str(), &info) == 0 && user_may(info, user, 1)) {
    return program;
  }
  static CopyDirectory copies;
  // Remembers finished copies by the program's path, so repeated runs do not copy the file each
  // time.
  static std::map<std::string, std::string> copied;
  auto known = copied.find(program);
  if (known != copied.end()) return known->second;
  if (copies.path().empty()) return program;  // the run then fails, naming the program
  const std::string copy = copies.path() + "/" + fs::path(program).filename().string();
  std::error_code error;
  fs::copy_file(program, copy, fs::copy_options::overwrite_existing, error);
  // The copy is opened to all explicitly, because the original's mode may be what kept the user
  // from running it.
  if (error || chmod(copy.c_str(), 0755) != 0) return program;
  copied[program] = copy;
  return copy;
}

std::pair<std::string, std::vector<std::string>> as_ordinary_user(const std::string& program,
                                                                  const std::vector<std::string>& args) {
  if (!running_as_root()) return {program, args};
  const OrdinaryUser user = ordinary_user();
  // Clearing the groups drops those inherited from root, which user_may relies on when it looks at
  // one group only. The "--" keeps setpriv from reading the program's own arguments as its
  // options.
  std::vector<std::string> wrapped = {"--reuid=" + std::to_string(user.uid), "--regid=" + std::to_string(user.gid),
                                      "--clear-groups", "--", reachable_by_ordinary_user(program)};
  wrapped.insert(wrapped.end(), args.begin(), args.end());
  return {find_setpriv(), wrapped};
}

ProcessResult run_as_ordinary_user(const std::string& program, const std::vector<std::string>& args,
                                   const ProcessOptions& options) {
  auto [lowered, lowered_args] = as_ordinary_user(program, args);
  return run_process(lowered, lowered_args, options);
}

::testing::AssertionResult hand_over(const std::string& path) {
  if (!running_as_root()) return ::testing::AssertionSuccess();
  const OrdinaryUser user = ordinary_user();
  // Checked before anything is changed: owning the files would not help a user who cannot get to
  // them.
  const std::string blocking = blocking_directory(path, user);
  if (!blocking.empty()) return ::testing::AssertionFailure() << blocked(path, blocking);
  // lchown changes a symbolic link itself and not its target, so nothing outside the tree is
  // handed over through a link. The walk below starts with the contents, so the top directory
  // needs its own call.
  if (lchown(path.c_str(), user.uid, user.gid) != 0) {
    return ::testing::AssertionFailure() << "cannot hand " << path << " over: " << std::strerror(errno);
  }
  std::error_code error;
  // `path` must be a directory, or opening the iterator fails. A failed step also ends the loop,
  // and the check after it tells that apart from a completed walk.
  for (fs::recursive_directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
    if (lchown(it->path().c_str(), user.uid, user.gid) != 0) {
      return ::testing::AssertionFailure() << "cannot hand " << it->path() << " over: " << std::strerror(errno);
    }
  }
  if (error) return ::testing::AssertionFailure() << "cannot walk " << path << ": " << error.message();
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult open_to_ordinary_user(const std::string& socket_path) {
  if (!running_as_root()) return ::testing::AssertionSuccess();
  const std::string directory = fs::path(socket_path).parent_path().string();
  // Mode 0711 lets others pass through the directory without listing it, and connecting to a Unix
  // socket needs write permission on the socket.
  if (chmod(directory.c_str(), 0711) != 0 || chmod(socket_path.c_str(), 0666) != 0) {
    return ::testing::AssertionFailure() << "cannot open " << socket_path << " to others: " << std::strerror(errno);
  }
  // Only the socket's own directory was opened above, so one higher up can still block the way and
  // is reported here.
  const std::string blocking = blocking_directory(socket_path, ordinary_user());
  if (!blocking.empty()) return ::testing::AssertionFailure() << blocked(socket_path, blocking);
  return ::testing::AssertionSuccess();
}
