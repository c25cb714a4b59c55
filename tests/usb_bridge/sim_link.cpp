/*
 * Exchanges request frames and answers with the simulator over one stream socket, whose descriptor
 * sits in an atomic shared by the functions here. sim_connect fills it, sim_hang_up empties it,
 * and sends and receives fail while it is empty. sim_write and sim_read block until their answer
 * has arrived, and answers carry no pipe number, so one request must finish before the next
 * begins.
 */
#include "sim_link.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "link/backends/posix/socket_parts.h"
#include "link/byte_order.h"

namespace {

std::atomic<int> peer{-1};

// MSG_NOSIGNAL turns a write to a closed connection into a false result instead of a SIGPIPE that
// would end the bridge.
bool send_frame(iovec* parts, int count) {
  int fd = peer.load();
  return fd >= 0 && send_parts(fd, parts, count, MSG_NOSIGNAL);
}

bool receive_exact(void* data, std::size_t length) {
  int fd = peer.load();
  if (fd < 0) return false;
  iovec part{data, length};
  return length == 0 || receive_parts_at_least(fd, &part, 1, length) >= 0;
}

}  // namespace

bool sim_connect(const char* socket_path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for the terminator that strcpy also writes.
  if (std::strlen(socket_path) >= sizeof address.sun_path) return false;
  std::strcpy(address.sun_path, socket_path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return false;
  }
  peer.store(fd);
  return true;
}

bool sim_connected() { return peer.load() >= 0; }

void sim_hang_up() {
  // The exchange gives the descriptor to one caller only, so a repeated hang-up returns without
  // closing it twice.
  int fd = peer.exchange(-1);
  if (fd < 0) return;
  shutdown(fd, SHUT_RDWR);  // wakes a call still waiting for an answer
  close(fd);
}

bool sim_open_and_prepare(std::uint8_t pipe, std::uint32_t code) {
  std::uint8_t frames[8] = {'O', pipe, 'P', pipe};
  store_le32(frames + 4, code);
  iovec part{frames, sizeof frames};
  return send_frame(&part, 1);
}

std::int64_t sim_write(std::uint8_t pipe, const std::uint8_t* data, std::uint32_t length) {
  std::uint8_t head[6] = {'W', pipe};
  store_le32(head + 2, length);
  iovec parts[2] = {{head, sizeof head}, {const_cast<std::uint8_t*>(data), length}};
  std::uint8_t taken[4];
  if (!send_frame(parts, length > 0 ? 2 : 1) || !receive_exact(taken, sizeof taken)) return -1;
  std::uint32_t moved = load_le32(taken);
  // A count above what was sent cannot be right and is reported like a lost connection.
  return moved <= length ? moved : -1;
}

std::int64_t sim_read(std::uint8_t pipe, std::uint8_t* data, std::uint32_t length) {
  std::uint8_t head[6] = {'R', pipe};
  store_le32(head + 2, length);
  iovec part{head, sizeof head};
  std::uint8_t count[4];
  if (!send_frame(&part, 1) || !receive_exact(count, sizeof count)) return -1;
  std::uint32_t delivered = load_le32(count);
  // Checked before the bytes are read, because data has room for no more than length.
  if (delivered > length || !receive_exact(data, delivered)) return -1;
  return delivered;
}
