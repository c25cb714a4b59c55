// A host side of vcable/1 for the simulator's tests: every frame is built
// here by hand, byte by byte, so the tests check the simulator against the
// protocol as written rather than against the tool's own link layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

Bytes le32(std::uint32_t value);
std::uint32_t get_le32(const Bytes& bytes, std::size_t at = 0);

class VcableClient {
 public:
  VcableClient() = default;
  ~VcableClient();
  VcableClient(const VcableClient&) = delete;
  VcableClient& operator=(const VcableClient&) = delete;

  bool connect_unix(const std::string& path);
  bool connect_tcp(int port);
  void set_push(bool push) { push_ = push; }
  void close_connection();

  // Raw frames. write() returns the count the peer answered, or -1 when the
  // connection ended instead. read() returns false when the connection
  // ended; in push mode it takes the next D frame instead of sending R.
  bool send_raw(const Bytes& bytes);
  std::int64_t write(std::uint8_t pipe, const Bytes& data);
  bool read(std::uint8_t pipe, std::uint32_t length, Bytes* data);
  void open_pipes();  // O0 P0 O2 P2 O1 P1
  // True when the peer has closed the connection (waits up to `seconds`).
  bool peer_closed(double seconds = 10);

  // The link operations, built from the frames above. Each records a
  // failure (a closed connection or a short answer) in failed().
  std::uint32_t read_register(std::uint8_t index);
  void write_register(std::uint8_t index, std::uint32_t value);
  void send_header(std::uint8_t op, std::uint32_t count);
  void send_words(const Bytes& data);  // header + data phase
  Bytes receive_words(std::uint32_t count);
  std::uint32_t receive_word();
  void send_word(std::uint32_t value);
  std::vector<std::uint32_t> loader_command(std::uint32_t code, std::uint32_t a1, std::uint32_t a2,
                                            std::uint32_t result_words, std::uint32_t a3 = 0);
  Bytes long_read(std::uint32_t words);

  // The start-up of a run, as the tool makes it.
  void boot();  // REG_BOOT handshake with the drain loop, then the ready poll
  void upload(const Bytes& image, std::uint32_t max_words = 65535);

  bool failed() const { return failed_; }
  int fd() const { return fd_; }

 private:
  bool receive_exact(void* data, std::size_t length);
  int fd_ = -1;
  bool push_ = false;
  bool failed_ = false;
};

// The loader image the tool builds from two loader files.
Bytes build_loader_image(const Bytes& first_file, const Bytes& second_file);
// Writes the two loader files under root/agb/devkitadv/... and returns the image.
Bytes install_loader_files(const std::string& root, const Bytes& first_file, const Bytes& second_file);
// Bytes with a recognisable pattern.
Bytes pattern_bytes(std::size_t length, std::uint8_t seed);
