/*
 * Plays the cable end of the protocol on a thread of its own. The constructor binds and listens
 * before that thread starts, so a host can connect as soon as it returns. serve() then reads
 * frames from a single connection, stores them and replies to W and R with what the responder,
 * called on the same thread, decides. The frame list has no lock: finish() joins the thread before
 * copying the list, and that order keeps the two threads apart.
 */
#include "scripted_peer.h"

#include "link/byte_order.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool read_exact(int fd, void* data, std::size_t length) {
  auto* at = static_cast<char*>(data);
  while (length > 0) {
    // A stream socket may deliver fewer bytes than asked, hence the loop; a close or an error
    // partway gives false.
    ssize_t got = recv(fd, at, length, 0);
    if (got <= 0) return false;
    at += got;
    length -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_exact(int fd, const void* data, std::size_t length) {
  auto* at = static_cast<const char*>(data);
  while (length > 0) {
    // MSG_NOSIGNAL turns a host that has hung up into an error return; otherwise SIGPIPE would end
    // the test process.
    ssize_t sent = send(fd, at, length, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    at += sent;
    length -= static_cast<std::size_t>(sent);
  }
  return true;
}


}  // namespace

PeerAnswer ScriptedPeer::full_answer(const PeerFrame& frame) {
  PeerAnswer answer;
  answer.count = frame.value;
  if (frame.type == 'R') answer.data.assign(frame.value, 0);
  return answer;
}

ScriptedPeer::ScriptedPeer(const std::string& socket_path, Responder responder)
    : path_(socket_path), responder_(std::move(responder)) {
  listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
  // bind() refuses a path that already exists, so a leftover socket has to go first.
  unlink(path_.c_str());
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 1) != 0) {
    std::perror("scripted peer");
    std::abort();
  }
  thread_ = std::thread([this] { serve(); });
}

ScriptedPeer::~ScriptedPeer() {
  if (thread_.joinable()) {
    // This wakes an accept() still waiting for a host that never came, so the join can return. It
    // does not end a connection already accepted; the join then lasts until that one closes.
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
  }
  if (listener_ >= 0) close(listener_);
  unlink(path_.c_str());
}

void ScriptedPeer::serve() {
  int peer = accept(listener_, nullptr, nullptr);
  if (peer < 0) return;
  for (;;) {
    std::uint8_t head[2];
    if (!read_exact(peer, head, 2)) break;
    PeerFrame frame;
    frame.type = static_cast<char>(head[0]);
    frame.pipe = head[1];
    if (frame.type == 'P' || frame.type == 'W' || frame.type == 'R') {
      std::uint8_t word[4];
      if (!read_exact(peer, word, 4)) break;
      frame.value = load_le32(word);
    }
    if (frame.type == 'W') {
      frame.data.resize(frame.value);
      if (!read_exact(peer, frame.data.data(), frame.value)) break;
    }
    // Stored before the responder is asked, so a frame answered by closing is still in the list,
    // while one cut off midway is not.
    frames_.push_back(frame);
    if (frame.type != 'W' && frame.type != 'R') continue;
    PeerAnswer answer = responder_(frame);
    if (answer.close) break;
    std::vector<std::uint8_t> reply(4);
    store_le32(reply.data(), answer.count);
    if (frame.type == 'R') {
      // The count is sent as given but the data is sized separately: count 4 with extra 2
      // announces 4 bytes and sends 6. Short data is padded with zeros, long data is cut.
      answer.data.resize(static_cast<std::size_t>(answer.count) + answer.extra);
      reply.insert(reply.end(), answer.data.begin(), answer.data.end());
    }
    if (!write_exact(peer, reply.data(), reply.size())) break;
  }
  close(peer);
}

std::vector<PeerFrame> ScriptedPeer::finish() {
  if (thread_.joinable()) thread_.join();
  return frames_;
}

std::vector<std::uint32_t> resident_replies(std::uint32_t rom_size) {
  return {0x12345678, 0x12345678, 0, 2, rom_size, 0x20000, 0, 0};
}

PeerAnswer answer_with_words(const PeerFrame& frame, const std::vector<std::uint32_t>& words, std::size_t& next) {
  PeerAnswer answer = ScriptedPeer::full_answer(frame);
  // A read of fewer than 4 bytes gets zeros and uses up no word.
  if (frame.type == 'R' && frame.value >= 4 && next < words.size()) store_le32(answer.data.data(), words[next++]);
  return answer;
}

std::string describe(const PeerFrame& frame) {
  char text[32];
  if (frame.type == 'W' || frame.type == 'R') {
    std::snprintf(text, sizeof text, "%c%u:%u", frame.type, static_cast<unsigned>(frame.pipe), frame.value);
  } else {
    std::snprintf(text, sizeof text, "%c%u", frame.type, static_cast<unsigned>(frame.pipe));
  }
  return text;
}

std::vector<std::string> describe(const std::vector<PeerFrame>& frames) {
  std::vector<std::string> result;
  for (const auto& frame : frames) result.push_back(describe(frame));
  return result;
}
