/*
 * Speaks the client end of a framed byte protocol over one stream socket. Register, word and
 * loader operations are built on write() and read(), which frame a payload with a pipe number and
 * a little-endian length and run on send_raw() and receive_exact(). An operation has to consume
 * the reply it causes, or later reads fall out of step with the stream. Errors collect in failed_,
 * which stays set until a connect succeeds, so a test can run a whole sequence and check once.
 * Free functions build loader images and repeatable test data.
 */
#include "vcable_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "temp_dir.h"

namespace {

constexpr std::uint32_t BOOT = 0xFEDCBA98;

}  // namespace

// Lowest byte first, whatever the host's byte order: 0x220008 becomes 08 00 22 00.
Bytes le32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// Too few bytes give 0xDEADDEAD instead of a read past the end, so a short reply shows up as a
// recognisable value. The casts come before the shifts because a byte of 0x80 or more, promoted to
// int, would not fit when shifted by 24.
std::uint32_t get_le32(const Bytes& bytes, std::size_t at) {
  if (bytes.size() < at + 4) return 0xDEADDEAD;
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

VcableClient::~VcableClient() { close_connection(); }

bool VcableClient::connect_unix(const std::string& path) {
  close_connection();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating NUL has to fit as well, so a path exactly as long as sun_path is refused.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close_connection();
    return false;
  }
  failed_ = false;
  return true;
}

bool VcableClient::connect_tcp(int port) {
  close_connection();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close_connection();
    return false;
  }
  int on = 1;
  // Frames are small and wait for answers; without this the kernel could hold one back to merge it
  // with later data.
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  failed_ = false;
  return true;
}

void VcableClient::close_connection() {
  if (fd_ >= 0) close(fd_);
  // The -1 makes a second close harmless, which the connect functions and the destructor rely on.
  fd_ = -1;
}

bool VcableClient::send_raw(const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A send may take only part of the buffer, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error return instead of a SIGPIPE that would end the test process.
    ssize_t sent = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) {
      failed_ = true;
      return false;
    }
    done += static_cast<std::size_t>(sent);
  }
  return true;
}

// Loops because a stream may deliver a frame in pieces. End of stream and a socket error both
// count as failure; a length of 0 succeeds without touching the socket.
bool VcableClient::receive_exact(void* data, std::size_t length) {
  auto* at = static_cast<std::uint8_t*>(data);
  while (length > 0) {
    ssize_t got = recv(fd_, at, length, 0);
    if (got <= 0) {
      failed_ = true;
      return false;
    }
    at += got;
    length -= static_cast<std::size_t>(got);
  }
  return true;
}

// The frame is 'W', the pipe, a four-byte length and the data. The 64-bit result keeps -1 apart
// from every 32-bit count; a count other than the size sent is returned but also sets failed_.
std::int64_t VcableClient::write(std::uint8_t pipe, const Bytes& data) {
  Bytes frame = {'W', pipe};
  Bytes length = le32(static_cast<std::uint32_t>(data.size()));
  frame.insert(frame.end(), length.begin(), length.end());
  frame.insert(frame.end(), data.begin(), data.end());
  if (!send_raw(frame)) return -1;
  std::uint8_t answer[4];
  if (!receive_exact(answer, 4)) return -1;
  std::uint32_t taken = get_le32(Bytes(answer, answer + 4));
  if (taken != data.size()) failed_ = true;
  return taken;
}

bool VcableClient::read(std::uint8_t pipe, std::uint32_t length, Bytes* data) {
  std::uint8_t head[6];
  if (push_) {
    if (!receive_exact(head, 6)) return false;
    if (head[0] != 'D' || head[1] != pipe) {
      failed_ = true;
      return false;
    }
  } else {
    Bytes frame = {'R', pipe};
    Bytes size = le32(length);
    frame.insert(frame.end(), size.begin(), size.end());
    if (!send_raw(frame)) return false;
    // The answer to R is a bare length, stored where a D frame carries its own, so both modes
    // share the decoding below.
    if (!receive_exact(head + 2, 4)) return false;
  }
  std::uint32_t delivered = get_le32(Bytes(head + 2, head + 6));
  // Checked before the buffer is sized, so a wrong length cannot cause a huge allocation; data is
  // left untouched.
  if (delivered > length) {
    failed_ = true;
    return false;
  }
  data->assign(delivered, 0);
  if (!receive_exact(data->data(), delivered)) return false;
  // A short delivery still returns true with the bytes that came: asking for 4 and getting 2 gives
  // two bytes and sets failed_.
  if (delivered != length) failed_ = true;
  return true;
}

void VcableClient::open_pipes() {
  for (std::uint8_t pipe : {0, 2, 1}) {
    // No answer is awaited for O or P; a failed send shows only in failed_.
    send_raw({'O', pipe});
    Bytes prepare = {'P', pipe};
    Bytes code = le32(0x220008);
    prepare.insert(prepare.end(), code.begin(), code.end());
    send_raw(prepare);
  }
}

bool VcableClient::peer_closed(double seconds) {
  // Answers already on their way are read and dropped until the end of the stream.
  for (;;) {
    pollfd waiting = {fd_, POLLIN, 0};
    if (poll(&waiting, 1, static_cast<int>(seconds * 1000)) <= 0) return false;
    std::uint8_t buffer[4096];
    ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    if (got == 0) return true;
    // Only an orderly end of stream counts as closed; a socket error or a timeout gives false.
    if (got < 0) return false;
  }
}

std::uint32_t VcableClient::read_register(std::uint8_t index) {
  write(0, {0x03, index});
  Bytes reply;
  read(1, 4, &reply);
  return get_le32(reply);
}

void VcableClient::write_register(std::uint8_t index, std::uint32_t value) {
  Bytes message = {0x03, static_cast<std::uint8_t>(index + 0x80)};
  Bytes word = le32(value);
  message.insert(message.end(), word.begin(), word.end());
  write(0, message);
  // The four-byte reply is read only to keep pipe 1 in step for the next operation.
  Bytes reply;
  read(1, 4, &reply);
}

// The count travels in 16 bits, low byte first, so 65535 words is the most one header can
// announce.
void VcableClient::send_header(std::uint8_t op, std::uint32_t count) {
  write(0, {op, static_cast<std::uint8_t>(count & 0xFF), static_cast<std::uint8_t>((count >> 8) & 0xFF)});
}

// The size must be a multiple of four, since the header counts whole words.
void VcableClient::send_words(const Bytes& data) {
  send_header(0x02, static_cast<std::uint32_t>(data.size() / 4));
  write(2, data);
}

Bytes VcableClient::receive_words(std::uint32_t count) {
  send_header(0x01, count);
  Bytes data;
  read(1, count * 4, &data);
  return data;
}

std::uint32_t VcableClient::receive_word() { return get_le32(receive_words(1)); }
void VcableClient::send_word(std::uint32_t value) { send_words(le32(value)); }

std::vector<std::uint32_t> VcableClient::loader_command(std::uint32_t code, std::uint32_t a1, std::uint32_t a2,
                                                        std::uint32_t result_words, std::uint32_t a3) {
  Bytes message = {0x00, 0x04};
  for (std::uint32_t word : {code, a1, a2, a3}) {
    Bytes bytes = le32(word);
    message.insert(message.end(), bytes.begin(), bytes.end());
  }
  write(0, message);
  std::vector<std::uint32_t> results;
  if (result_words == 0) return results;
  Bytes data = receive_words(result_words);
  // Words missing from a short reply come out as 0xDEADDEAD, so the result has result_words
  // entries either way.
  for (std::uint32_t i = 0; i < result_words; ++i) results.push_back(get_le32(data, 4 * i));
  return results;
}

Bytes VcableClient::long_read(std::uint32_t words) {
  Bytes request(64, 0);
  request[0] = 0x01;
  request[1] = static_cast<std::uint8_t>(words & 0xFF);
  request[2] = static_cast<std::uint8_t>((words >> 8) & 0xFF);
  request[3] = 0x07;
  write(0, request);
  Bytes data;
  read(1, words * 4, &data);
  return data;
}

void VcableClient::boot() {
  write_register(2, BOOT);
  // Each turn that does not read BOOT back takes four more bytes from pipe 1 before asking again.
  // The turn limit and failed_ keep a silent or closed peer from looping forever.
  for (int turn = 0; turn < 1000 && !failed_; ++turn) {
    if (read_register(2) == BOOT) break;
    Bytes stale;
    read(1, 4, &stale);  // the drain loop's bare read
  }
  write_register(2, 0);
  for (int turn = 0; turn < 1000 && !failed_; ++turn) {
    if ((read_register(0) & 3) == 3) break;
  }
}

void VcableClient::upload(const Bytes& image, std::uint32_t max_words) {
  // The byte size goes out before padding: a 10-byte image announces 10, then sends 12 bytes as 3
  // words. With max_words 2 they go as pieces of 2 and 1.
  send_word(static_cast<std::uint32_t>(image.size()));
  Bytes padded = image;
  padded.resize((image.size() + 3) / 4 * 4, 0);
  std::size_t words = padded.size() / 4;
  std::size_t at = 0;
  // The body runs once even for an empty image, which sends a header with count 0 and an empty
  // data phase.
  do {
    std::size_t piece = words - at < max_words ? words - at : max_words;
    send_words(Bytes(padded.begin() + static_cast<std::ptrdiff_t>(at * 4),
                     padded.begin() + static_cast<std::ptrdiff_t>((at + piece) * 4)));
    at += piece;
  } while (at < words && !failed_);
}

Bytes build_loader_image(const Bytes& first_file, const Bytes& second_file) {
  // Sized once and filled in place: the first file padded to 0x8000 bytes, then the second.
  const std::size_t first = first_file.size() < 0x8000 ? first_file.size() : 0x8000;
  const std::size_t second = second_file.size() < 0x8000 ? second_file.size() : 0x8000;
  // The second file begins at 0x8000 however short the first is; a second file of 0x1234 bytes
  // gives an image of 0x9234.
  Bytes image(0x8000 + second, 0);
  std::copy_n(first_file.begin(), first, image.begin());
  std::copy_n(second_file.begin(), second, image.begin() + 0x8000);
  return image;
}

Bytes install_loader_files(const std::string& root, const Bytes& first_file, const Bytes& second_file) {
  make_dirs(root + "/agb/devkitadv/wramloader");
  make_dirs(root + "/agb/devkitadv/fwbulib_hs");
  write_file_bytes(root + "/agb/devkitadv/wramloader/fwlib.bin", first_file);
  write_file_bytes(root + "/agb/devkitadv/fwbulib_hs/fwlib.bin", second_file);
  return build_loader_image(first_file, second_file);
}

// A linear congruential generator, so equal length and seed give equal bytes. The top byte of the
// state is used because the low bits of such a generator repeat after short cycles.
Bytes pattern_bytes(std::size_t length, std::uint8_t seed) {
  Bytes bytes(length);
  std::uint32_t state = 0x9E3779B9u ^ seed;
  for (std::size_t i = 0; i < length; ++i) {
    state = state * 1664525u + 1013904223u;
    bytes[i] = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}
