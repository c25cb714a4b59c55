// Moving a scatter/gather list over a stream socket, where one call may
// move only part of it. Shared by the virtual cable, the simulator and the
// benchmark's baseline client, which all speak vcable/1.
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>

// Drops the first `moved` bytes from the list.
inline void advance_parts(iovec*& parts, int& count, std::size_t moved) {
  while (count > 0 && moved >= parts->iov_len) {
    moved -= parts->iov_len;
    ++parts;
    --count;
  }
  if (count > 0) {
    parts->iov_base = static_cast<char*>(parts->iov_base) + moved;
    parts->iov_len -= moved;
  }
}

// Sends every byte of the list. An interrupted call is repeated unless
// *stop is set. False on any other error.
inline bool send_parts(int fd, iovec* parts, int count, int flags, const volatile std::sig_atomic_t* stop = nullptr) {
  while (count > 0) {
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<decltype(message.msg_iovlen)>(count);
    ssize_t sent = sendmsg(fd, &message, flags);
    if (sent < 0) {
      if (errno == EINTR && (stop == nullptr || *stop == 0)) continue;
      return false;
    }
    advance_parts(parts, count, static_cast<std::size_t>(sent));
  }
  return true;
}

// Receives into the list until at least `minimum` bytes have come; returns
// how many came (never more than the list holds), or -1 when the peer closed
// the connection or the call failed.
inline std::int64_t receive_parts_at_least(int fd, iovec* parts, int count, std::size_t minimum) {
  std::size_t got = 0;
  while (got < minimum) {
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<decltype(message.msg_iovlen)>(count);
    ssize_t received = recvmsg(fd, &message, 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) return -1;
    got += static_cast<std::size_t>(received);
    advance_parts(parts, count, static_cast<std::size_t>(received));
  }
  return static_cast<std::int64_t>(got);
}
