/*
 * Writes a line-based text log of the frames on a connection through one stdio stream held in a
 * file-wide variable. Opening the transcript sets that stream and closing it clears it; while it
 * is null the record functions return at once, so callers need not ask first. A line with payload
 * takes three writes: the numbered prefix, the bytes as hex, and the newline. There is no locking,
 * so lines stay whole only when calls come one at a time.
 */
#include "sim/server/sim_transcript.h"

#include <cstdio>

namespace sim {

namespace {

std::FILE* transcript = nullptr;
char line_buffer[4096];

// Needs an open transcript, since it does not test the stream itself. Two digits per byte fill the
// 4096-character buffer after 2048 bytes, so a longer payload goes out in several writes.
void put_hex(const std::uint8_t* data, std::uint32_t length) {
  static const char digits[] = "0123456789abcdef";
  std::size_t used = 0;
  for (std::uint32_t i = 0; i < length; ++i) {
    if (used + 2 > sizeof line_buffer) {
      std::fwrite(line_buffer, 1, used, transcript);
      used = 0;
    }
    line_buffer[used++] = digits[data[i] >> 4];
    line_buffer[used++] = digits[data[i] & 15];
  }
  std::fwrite(line_buffer, 1, used, transcript);
}

// %llu wants exactly unsigned long long, while std::uint64_t is unsigned long on some platforms.
unsigned long long ull(std::uint64_t value) { return static_cast<unsigned long long>(value); }

}  // namespace

bool transcript_open(const std::string& path, std::string* error) {
  // An earlier transcript is closed first, so an empty path also turns logging off.
  transcript_close();
  if (path.empty()) return true;
  transcript = std::fopen(path.c_str(), "w");
  if (transcript == nullptr) {
    *error = "cannot create the transcript " + path;
    return false;
  }
  return true;
}

void transcript_close() {
  if (transcript != nullptr) std::fclose(transcript);
  transcript = nullptr;
}

bool transcript_enabled() { return transcript != nullptr; }

void transcript_host_frame(std::uint64_t connection, std::uint64_t frame, const HostFrame& host) {
  if (transcript == nullptr) return;
  switch (host.type) {
    case FRAME_OPEN:
      std::fprintf(transcript, "c%llu f%llu > O %u\n", ull(connection), ull(frame), host.pipe);
      break;
    case FRAME_PREPARE:
      std::fprintf(transcript, "c%llu f%llu > P %u 0x%X\n", ull(connection), ull(frame), host.pipe, host.value);
      break;
    // The bytes 0A FF for pipe 1, as frame 3 of connection 1, become "c1 f3 > W 1 2 0aff".
    case FRAME_WRITE:
      std::fprintf(transcript, "c%llu f%llu > W %u %u ", ull(connection), ull(frame), host.pipe, host.value);
      put_hex(host.data, host.value);
      std::fputc('\n', transcript);
      break;
    default:
      std::fprintf(transcript, "c%llu f%llu > R %u %u\n", ull(connection), ull(frame), host.pipe, host.value);
      break;
  }
}

void transcript_write_answer(std::uint64_t connection, std::uint64_t frame, std::uint32_t taken) {
  if (transcript == nullptr) return;
  std::fprintf(transcript, "c%llu f%llu < W %u\n", ull(connection), ull(frame), taken);
}

void transcript_read_answer(std::uint64_t connection, std::uint64_t frame, const std::uint8_t* data,
                            std::uint32_t length) {
  if (transcript == nullptr) return;
  std::fprintf(transcript, "c%llu f%llu < R %u ", ull(connection), ull(frame), length);
  put_hex(data, length);
  std::fputc('\n', transcript);
}

void transcript_push(std::uint64_t connection, std::uint64_t frame, std::uint8_t pipe, const std::uint8_t* data,
                     std::uint32_t length) {
  if (transcript == nullptr) return;
  std::fprintf(transcript, "c%llu f%llu < D %u %u ", ull(connection), ull(frame), pipe, length);
  put_hex(data, length);
  std::fputc('\n', transcript);
}

void transcript_note(std::uint64_t connection, const char* text) {
  if (transcript == nullptr) return;
  std::fprintf(transcript, "c%llu -- %s\n", ull(connection), text);
}

// Lines may sit in the stdio buffer until this call or the close.
void transcript_flush() {
  if (transcript != nullptr) std::fflush(transcript);
}

}  // namespace sim
