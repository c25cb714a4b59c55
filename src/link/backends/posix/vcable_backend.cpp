// The virtual cable (vcable/1): every pipe call of the run travels as one
// frame over a Unix-domain stream socket to a peer that plays the cable (the
// simulator, a test's scripted peer, or a user's own program). The protocol
// is described in docs/vcable.md.
#include "link/backends/posix/socket_parts.h"
#include "link/backends/posix/vcable_backend.h"
#include "link/byte_order.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int peer = -1;
bool broken = false;
int connect_error = 0;  // why the socket could not be reached
bool peer_refused = false;  // the peer runs as another user
long foreign_uid = -1;      // that user, or -1 when the system did not tell

// The user the peer at the other end of a connected socket runs as, or -1
// when the system will not tell.
long peer_uid(int socket_fd) {
#if defined(SO_PEERCRED)
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return -1;
  return static_cast<long>(credentials.uid);
#else
  uid_t uid = 0;
  gid_t gid = 0;
  if (getpeereid(socket_fd, &uid, &gid) != 0) return -1;
  return static_cast<long>(uid);
#endif
}

#ifdef MSG_NOSIGNAL
constexpr int SEND_FLAGS = MSG_NOSIGNAL;  // a vanished peer is an error, not SIGPIPE
#else
constexpr int SEND_FLAGS = 0;
#endif

bool send_all(iovec* parts, int count) {
  if (broken) return false;
  if (!send_parts(peer, parts, count, SEND_FLAGS)) broken = true;
  return !broken;
}

// Used where every byte that can arrive belongs to the awaited answer.
std::int64_t receive_at_least(iovec* parts, int count, std::size_t minimum) {
  if (broken) return -1;
  const std::int64_t got = receive_parts_at_least(peer, parts, count, minimum);
  if (got < 0) broken = true;  // the peer closed the connection: the cable is unplugged
  return got;
}

bool receive_all(void* data, std::size_t length) {
  if (broken) return false;
  auto* at = static_cast<char*>(data);
  while (length > 0) {
    ssize_t got = recv(peer, at, length, MSG_WAITALL);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      broken = true;  // the peer closed the connection: the cable is unplugged
      return false;
    }
    at += got;
    length -= static_cast<std::size_t>(got);
  }
  return true;
}

int vcable_find_cable() {
  const char* path = std::getenv(VCABLE_ENVIRONMENT_VARIABLE);
  if (path == nullptr) return 1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof address.sun_path) {
    connect_error = ENAMETOOLONG;
    return 1;
  }
  std::strcpy(address.sun_path, path);
  peer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (peer < 0) {
    connect_error = errno;
    return 1;
  }
#ifdef SO_NOSIGPIPE
  int on = 1;
  setsockopt(peer, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  if (connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    connect_error = errno;
    close(peer);
    peer = -1;
    return 1;
  }
  // The cable plays the handheld for this user: a simulator another user
  // runs could read every program file and data file that crosses it, and
  // answer with anything.
  const long uid = peer_uid(peer);
  if (uid != static_cast<long>(getuid())) {
    peer_refused = true;
    foreign_uid = uid;
    close(peer);
    peer = -1;
    return 1;
  }
  broken = false;
  return 0;
}

PipeHandle vcable_open_pipe(int pipe_number) {
  std::uint8_t frame[2] = {'O', static_cast<std::uint8_t>(pipe_number)};
  iovec part{frame, sizeof frame};
  send_all(&part, 1);
  return pipe_number;
}

void vcable_prepare_pipe(PipeHandle pipe) {
  std::uint8_t frame[6] = {'P', static_cast<std::uint8_t>(pipe)};
  store_le32(frame + 2, IOCTL_PREPARE_PIPE);
  iovec part{frame, sizeof frame};
  send_all(&part, 1);
}

std::int64_t vcable_write_pipe(PipeHandle pipe, const void* data, std::size_t length) {
  if (length > UINT32_MAX) return -1;
  std::uint8_t frame[6] = {'W', static_cast<std::uint8_t>(pipe)};
  store_le32(frame + 2, static_cast<std::uint32_t>(length));
  iovec parts[2] = {{frame, sizeof frame}, {const_cast<void*>(data), length}};
  if (!send_all(parts, length > 0 ? 2 : 1)) return -1;
  std::uint8_t taken[4];
  if (!receive_all(taken, sizeof taken)) return -1;
  std::uint32_t moved = load_le32(taken);
  if (moved > length) {
    broken = true;  // a peer that claims more than was sent is out of step
    return -1;
  }
  return moved;
}

std::int64_t vcable_read_pipe(PipeHandle pipe, void* data, std::size_t length) {
  if (length > UINT32_MAX) return -1;
  std::uint8_t frame[6] = {'R', static_cast<std::uint8_t>(pipe)};
  store_le32(frame + 2, static_cast<std::uint32_t>(length));
  iovec part{frame, sizeof frame};
  if (!send_all(&part, 1)) return -1;
  // The count and the data are asked for together, so an answer the peer
  // sent whole arrives in one call. Only this answer can be in flight: the
  // peer sends nothing unasked and the host asks one thing at a time.
  std::uint8_t count[4];
  iovec parts[2] = {{count, sizeof count}, {data, length}};
  const std::int64_t got = receive_at_least(parts, length > 0 ? 2 : 1, sizeof count);
  if (got < 0) return -1;
  std::uint32_t delivered = load_le32(count);
  if (delivered > length || static_cast<std::uint64_t>(got) > sizeof count + delivered) {
    broken = true;  // more than asked for, or more than announced: out of step
    return -1;
  }
  const std::size_t data_got = static_cast<std::size_t>(got) - sizeof count;
  if (!receive_all(static_cast<std::uint8_t*>(data) + data_got, delivered - data_got)) return -1;
  return delivered;
}

void vcable_explain_not_found() {
  const char* path = std::getenv(VCABLE_ENVIRONMENT_VARIABLE);
  if (peer_refused) {
    std::fprintf(stderr,
                 "wrenlo: the virtual cable WRENLO_CABLE=%s is served by another user (uid %ld), not by you (uid %ld); "
                 "refused\n",
                 path != nullptr ? path : "", foreign_uid, static_cast<long>(getuid()));
    std::fflush(stderr);
    return;
  }
  std::fprintf(stderr, "wrenlo: the virtual cable WRENLO_CABLE=%s cannot be reached: %s\n", path != nullptr ? path : "",
               std::strerror(connect_error));
  std::fflush(stderr);
}

// What `wrenlo doctor` may know of the virtual cable without connecting to
// it (a peer that serves one connection would be used up): the socket's
// file, by stat alone.
void vcable_check_cable(void (*report)(const CableCheck& check)) {
  const char* path = std::getenv(VCABLE_ENVIRONMENT_VARIABLE);
  static char subject[4200];
  static char finding[256];
  static char fix[4400];
  std::snprintf(subject, sizeof subject, "virtual cable %s=%s", VCABLE_ENVIRONMENT_VARIABLE, path != nullptr ? path : "");
  CableCheck check{};
  check.check = "virtual_cable";
  check.subject = subject;
  check.path = path;
  check.finding = finding;
  struct stat info {};
  const uid_t me = getuid();
  if (path == nullptr || path[0] == '\0') {
    std::snprintf(finding, sizeof finding, "empty");
    std::snprintf(fix, sizeof fix, "set %s to the socket of a running wrenlo-sim, or unset it to use USB",
                  VCABLE_ENVIRONMENT_VARIABLE);
    check.fix = fix;
  } else if (stat(path, &info) != 0) {
    std::snprintf(finding, sizeof finding, "not there (%s)", std::strerror(errno));
    std::snprintf(fix, sizeof fix, "start the simulator: wrenlo-sim --socket %s", path);
    check.fix = fix;
  } else if (!S_ISSOCK(info.st_mode)) {
    std::snprintf(finding, sizeof finding, "not a socket but a %s", S_ISDIR(info.st_mode) ? "directory" : S_ISREG(info.st_mode) ? "file" : "special file");
    std::snprintf(fix, sizeof fix, "set %s to the socket wrenlo-sim --socket made", VCABLE_ENVIRONMENT_VARIABLE);
    check.fix = fix;
  } else if (info.st_uid != me) {
    std::snprintf(finding, sizeof finding, "the socket belongs to uid %ld, not to you (uid %ld): a run refuses it",
                  static_cast<long>(info.st_uid), static_cast<long>(me));
    std::snprintf(fix, sizeof fix, "start a simulator of your own: wrenlo-sim --socket %s",
                  "\"$XDG_RUNTIME_DIR/wrenlo-cable.sock\"");
    check.fix = fix;
  } else {
    check.ok = true;
    std::snprintf(finding, sizeof finding, "ok (a socket of yours; not connected to)");
  }
  report(check);
}

const CableBackend vcable = {
    .name = "virtual cable",
    .find_cable = vcable_find_cable,
    .open_pipe = vcable_open_pipe,
    .prepare_pipe = vcable_prepare_pipe,
    .write_pipe = vcable_write_pipe,
    .read_pipe = vcable_read_pipe,
    .explain_not_found = vcable_explain_not_found,
    .check_cable = vcable_check_cable,
};

}  // namespace

const char* const VCABLE_ENVIRONMENT_VARIABLE = "WRENLO_CABLE";

const CableBackend& vcable_backend() { return vcable; }
