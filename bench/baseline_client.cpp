// The baseline of the benchmark: the least a host can do to move a cartridge
// image over the virtual cable (vcable/1, docs/vcable.md). It sends exactly
// the frames wrenlo sends for the same job with the loader resident (the same
// register reads, loader commands, headers and chunk sizes, in the same
// order) and nothing else: no banner, no progress, no temporary file, no
// stdio. Each pipe write is one sendmsg of frame + payload and one receive of
// its answer; each pipe read is one sendmsg of the R frame and, as a rule,
// one receive of the answer with its data. The data file is moved with plain
// read and write calls, one per chunk. Long flash transfers are sent as the
// tool sends them: one loader command per ROM_COMMAND_SPAN bytes.
//
// Like the tool it takes the CRC32 and SHA-1 of the data it moves (one
// libgcrypt handle with both, fed once per chunk) and prints them to
// standard error at the end, so that beside it the tool's cost over the same
// work shows; --no-digests leaves them out (the bare protocol).
//
//   baseline_client [--no-digests] SOCKET fr FILE LENGTH
//                                                flash read of LENGTH bytes from ROM offset 0
//                                                (FILE "-": standard output)
//   baseline_client [--no-digests] SOCKET fw FILE          flash write of FILE to ROM offset 0
//   baseline_client [--no-digests] SOCKET sr FILE LENGTH   save read of LENGTH bytes from offset 0
//   baseline_client [--no-digests] SOCKET sw FILE          save write of FILE to offset 0, after
//                                                reading the ROM header and the blocks it replaces
//
// The loader must be resident (a warm-up run of wrenlo makes it so). Any
// failure prints one line to standard error and exits with status 1.
#include <fcntl.h>
#include <gcrypt.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "link/backends/posix/socket_parts.h"
#include "link/cable_backend.h"
#include "link/cable_registers.h"
#include "link/protocol_sizes.h"

namespace {

constexpr std::uint8_t COMMAND_PIPE = 0;
constexpr std::uint8_t OUT_PIPE = 2;
constexpr std::uint8_t IN_PIPE = 1;

int peer = -1;
int data_fd = -1;
alignas(4) std::uint8_t chunk_buffer[ROM_WRITE_CHUNK];
gcry_md_hd_t digests = nullptr;  // CRC32 and SHA-1 of the data; nullptr with --no-digests

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "baseline_client: %s\n", what);
  std::exit(1);
}

void put_u32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t get_u32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

void send_all(iovec* parts, int count) {
  if (!send_parts(peer, parts, count, MSG_NOSIGNAL)) fail("send failed");
}

std::size_t receive_at_least(iovec* parts, int count, std::size_t minimum) {
  const std::int64_t got = receive_parts_at_least(peer, parts, count, minimum);
  if (got < 0) fail("the simulator closed the connection");
  return static_cast<std::size_t>(got);
}

void pipe_write(std::uint8_t pipe, const void* data, std::uint32_t length) {
  std::uint8_t frame[6] = {'W', pipe};
  put_u32(frame + 2, length);
  iovec parts[2] = {{frame, sizeof frame}, {const_cast<void*>(data), length}};
  send_all(parts, length > 0 ? 2 : 1);
  std::uint8_t taken[4];
  iovec answer{taken, sizeof taken};
  receive_at_least(&answer, 1, sizeof taken);
  if (get_u32(taken) != length) fail("short pipe write");
}

// The answer's count and data in one receive as a rule: nothing else can be
// in flight, so whatever comes belongs to this answer.
void pipe_read(void* data, std::uint32_t length) {
  std::uint8_t frame[6] = {'R', IN_PIPE};
  put_u32(frame + 2, length);
  iovec request{frame, sizeof frame};
  send_all(&request, 1);
  std::uint8_t count[4];
  iovec parts[2] = {{count, sizeof count}, {data, length}};
  std::size_t got = receive_at_least(parts, length > 0 ? 2 : 1, sizeof count);
  if (get_u32(count) != length) fail("short pipe read");
  if (got < sizeof count + length) {
    iovec rest{static_cast<std::uint8_t*>(data) + (got - sizeof count), sizeof count + length - got};
    receive_at_least(&rest, 1, rest.iov_len);
  }
}

void control(const std::uint8_t* message, std::uint32_t length) { pipe_write(COMMAND_PIPE, message, length); }

void transfer_header(std::uint8_t op, std::uint32_t words) {
  const std::uint8_t header[3] = {op, static_cast<std::uint8_t>(words), static_cast<std::uint8_t>(words >> 8)};
  control(header, sizeof header);
}

std::uint32_t read_register(std::uint8_t index) {
  const std::uint8_t message[2] = {0x03, index};
  control(message, sizeof message);
  std::uint8_t reply[4];
  pipe_read(reply, sizeof reply);
  return get_u32(reply);
}

void write_register(std::uint8_t index, std::uint32_t value) {
  std::uint8_t message[6] = {0x03, static_cast<std::uint8_t>(index + 0x80)};
  put_u32(message + 2, value);
  control(message, sizeof message);
  std::uint8_t reply[4];
  pipe_read(reply, sizeof reply);
}

void loader_command(std::uint32_t code, std::uint32_t argument1, std::uint32_t argument2) {
  std::uint8_t message[18] = {0x00, 0x04};
  put_u32(message + 2, code);
  put_u32(message + 6, argument1);
  put_u32(message + 10, argument2);
  control(message, sizeof message);
}

std::uint32_t receive_word() {
  transfer_header(0x01, 1);
  std::uint8_t word[4];
  pipe_read(word, sizeof word);
  return get_u32(word);
}

void connect_to(const char* path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof address.sun_path) fail("socket path too long");
  std::strcpy(address.sun_path, path);
  peer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (peer < 0 || connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("cannot connect");
  for (std::uint8_t pipe : {COMMAND_PIPE, OUT_PIPE, IN_PIPE}) {
    std::uint8_t frames[8] = {'O', pipe, 'P', pipe};
    put_u32(frames + 4, IOCTL_PREPARE_PIPE);
    iovec open_frame{frames, 2};
    send_all(&open_frame, 1);
    iovec prepare_frame{frames + 2, 6};
    send_all(&prepare_frame, 1);
  }
}

// What wrenlo does before a cartridge job when the loader is resident: two
// reads of REG_LOADER (the boot check and the upload check), the cached
// identification from registers 3 to 6, the cart variant, and the mark
// written back. Returns the backup type.
std::uint32_t resident_start() {
  if (read_register(REG_LOADER) != LOADER_MARK || read_register(REG_LOADER) != LOADER_MARK) {
    fail("the loader is not resident; run wrenlo once first");
  }
  const std::uint32_t backup_type = read_register(REG_BACKUP_TYPE);
  read_register(REG_ROM_TYPE);
  read_register(REG_ROM_SIZE);
  read_register(REG_ERASE_BLOCK);
  loader_command(LC_CART_VARIANT, 0, 0);
  receive_word();
  write_register(REG_LOADER, LOADER_MARK);
  return backup_type;
}

void file_write(const void* data, std::size_t length) {
  if (digests != nullptr) gcry_md_write(digests, data, length);
  if (write(data_fd, data, length) != static_cast<ssize_t>(length)) fail("cannot write the data file");
}

void file_read(void* data, std::size_t length) {
  if (read(data_fd, data, length) != static_cast<ssize_t>(length)) fail("cannot read the data file");
  if (digests != nullptr) gcry_md_write(digests, data, length);
}

void start_digests() {
  gcry_check_version(nullptr);
  gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  if (gcry_md_open(&digests, GCRY_MD_CRC32, 0) != 0 || gcry_md_enable(digests, GCRY_MD_SHA1) != 0)
    fail("cannot start the digests");
}

void print_digests() {
  gcry_md_final(digests);
  char line[4 + 2 * 4 + 6 + 2 * 20 + 2] = "crc ";
  char* at = line + 4;
  const auto hex = [&at](const unsigned char* bytes, int size) {
    static const char DIGITS[] = "0123456789abcdef";
    for (int i = 0; i < size; ++i) {
      *at++ = DIGITS[bytes[i] >> 4];
      *at++ = DIGITS[bytes[i] & 0xF];
    }
  };
  hex(gcry_md_read(digests, GCRY_MD_CRC32), 4);
  std::memcpy(at, " sha1 ", 6);
  at += 6;
  hex(gcry_md_read(digests, GCRY_MD_SHA1), 20);
  *at++ = '\n';
  if (write(STDERR_FILENO, line, static_cast<std::size_t>(at - line)) < 0) fail("cannot print the digests");
}

// The tool's loader commands: one per ROM_COMMAND_SPAN bytes, each with
// its own data phase; a length of 0 is one command with one empty chunk.
std::uint32_t next_span(std::uint32_t offset, std::uint32_t length) {
  const std::uint32_t left = length - offset;
  return left < static_cast<std::uint32_t>(ROM_COMMAND_SPAN) ? left : static_cast<std::uint32_t>(ROM_COMMAND_SPAN);
}

void flash_read(std::uint32_t length) {
  std::uint8_t request[64] = {0x01};
  std::uint32_t offset = 0;
  do {
    const std::uint32_t span_end = offset + next_span(offset, length);
    loader_command(LC_ROM_READ, ROM_BUS_BASE + offset, span_end - offset);
    do {
      const std::uint32_t left = span_end - offset;
      const std::uint32_t chunk = left < ROM_READ_CHUNK ? left : ROM_READ_CHUNK;
      const std::uint32_t words = (chunk + 3) / 4;
      request[1] = static_cast<std::uint8_t>(words);
      request[2] = static_cast<std::uint8_t>(words >> 8);
      request[3] = 0x07;
      control(request, sizeof request);
      pipe_read(chunk_buffer, words * 4);
      file_write(chunk_buffer, chunk);
      offset += chunk;
    } while (offset != span_end);
  } while (offset != length);
}

void flash_write(std::uint32_t length) {
  std::uint32_t offset = 0;
  do {
    const std::uint32_t span_end = offset + next_span(offset, length);
    loader_command(LC_FLASH_WRITE, offset, span_end - offset);
    do {
      const std::uint32_t left = span_end - offset;
      const std::uint32_t chunk = left < ROM_WRITE_CHUNK ? left : ROM_WRITE_CHUNK;
      const std::uint32_t words = (chunk + 3) / 4;
      file_read(chunk_buffer, chunk);
      std::memset(chunk_buffer + chunk, 0xFF, words * 4 - chunk);
      transfer_header(0x02, words);
      pipe_write(OUT_PIPE, chunk_buffer, words * 4);
      offset += chunk;
    } while (offset != span_end);
  } while (offset != length);
}

// The block size and the commands of the backup types this benchmark uses.
struct SaveKind {
  std::uint32_t block;
  std::uint32_t read_code;
  std::uint32_t read_base;
  std::uint32_t write_code;
};

SaveKind save_kind(std::uint32_t backup_type) {
  switch (backup_type) {
    case 1:
    case 2:
      return {0x1000, LC_BACKUP_READ, 0, LC_SRAM_WRITE};
    case 3:
    case 6:
      return {0x1000, LC_BACKUP_READ, 0, LC_FLASH_SAVE_WRITE};
    case 7:
      return {0x2000, LC_ROM_SAVE_READ, FLASH8M_READ_BASE, LC_FLASH_SAVE_WRITE};
    default:
      fail("the benchmark's save jobs need an SRAM or flash backup type");
  }
}

void save_read(const SaveKind& kind, std::uint32_t length) {
  for (std::uint32_t offset = 0; offset < length; offset += kind.block) {
    loader_command(kind.read_code, kind.read_base + offset, kind.block);
    transfer_header(0x01, kind.block / 4);
    pipe_read(chunk_buffer, kind.block);
    file_write(chunk_buffer, kind.block);
  }
}

// Before a save write, what a host must read to keep a way back, as the
// tool's journal does: the ROM header (one read command, one chunk), which
// binds what is kept to the cartridge, then each block the write replaces.
// The baseline keeps neither; what keeping them costs is the tool's own.
void read_before_save_write(const SaveKind& kind, std::uint32_t length) {
  constexpr std::uint32_t HEADER = 0xC0;
  loader_command(LC_ROM_READ, ROM_BUS_BASE, HEADER);
  const std::uint8_t request[64] = {0x01, HEADER / 4, 0x00, 0x07};
  control(request, sizeof request);
  pipe_read(chunk_buffer, HEADER);
  for (std::uint32_t offset = 0; offset < length; offset += kind.block) {
    loader_command(kind.read_code, kind.read_base + offset, kind.block);
    transfer_header(0x01, kind.block / 4);
    pipe_read(chunk_buffer, kind.block);
  }
}

void save_write(const SaveKind& kind, std::uint32_t length) {
  if (length % kind.block != 0) fail("the save file is not a whole number of blocks");
  read_before_save_write(kind, length);
  for (std::uint32_t offset = 0; offset < length; offset += kind.block) {
    file_read(chunk_buffer, kind.block);
    loader_command(kind.write_code, offset, kind.block);
    transfer_header(0x02, kind.block / 4);
    pipe_write(OUT_PIPE, chunk_buffer, kind.block);
    receive_word();
  }
}

std::uint32_t parse_length(const char* text) {
  char* end = nullptr;
  unsigned long long value = std::strtoull(text, &end, 0);
  if (end == text || *end != '\0' || value > 0x7FFFFFFF) fail("bad length");
  return static_cast<std::uint32_t>(value);
}

std::uint32_t input_size() {
  struct stat status {};
  if (fstat(data_fd, &status) != 0 || status.st_size > 0x7FFFFFFF) fail("cannot size the data file");
  return static_cast<std::uint32_t>(status.st_size);
}

}  // namespace

int main(int argc, char** argv) {
  const bool with_digests = !(argc > 1 && std::strcmp(argv[1], "--no-digests") == 0);
  if (!with_digests) {
    --argc;
    ++argv;
  }
  if (argc < 4) fail("usage: baseline_client [--no-digests] SOCKET fr|fw|sr|sw FILE [LENGTH]");
  const char* mode = argv[2];
  const bool reading = std::strcmp(mode, "fr") == 0 || std::strcmp(mode, "sr") == 0;
  const bool writing = std::strcmp(mode, "fw") == 0 || std::strcmp(mode, "sw") == 0;
  if (!reading && !writing) fail("the mode is one of fr, fw, sr, sw");
  if (reading && argc != 5) fail("fr and sr need a LENGTH");
  const std::uint32_t wanted = reading ? parse_length(argv[4]) : 0;
  const bool to_stdout = reading && std::strcmp(argv[3], "-") == 0;
  data_fd = to_stdout ? STDOUT_FILENO
            : reading ? open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                      : open(argv[3], O_RDONLY | O_CLOEXEC);
  if (data_fd < 0) fail("cannot open the data file");

  if (with_digests) start_digests();
  connect_to(argv[1]);
  const std::uint32_t backup_type = resident_start();
  if (mode[0] == 'f') {
    if (reading) {
      flash_read(wanted);
    } else {
      flash_write(input_size());
    }
  } else {
    const SaveKind kind = save_kind(backup_type);
    if (reading) {
      save_read(kind, wanted);
    } else {
      save_write(kind, input_size());
    }
  }
  if (close(data_fd) != 0) fail("cannot close the data file");
  close(peer);
  if (with_digests) print_digests();
  return 0;
}
