#include "run/run_trace.h"

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "run/data_hashes.h"
#include "run/messages.h"
#include "run/outside_text.h"
#include "run/run_exit.h"

#ifndef WRENLO_VERSION
#define WRENLO_VERSION "unknown"
#endif

namespace {

constexpr int TRACE_FORMAT = 1;

std::FILE* trace_file = nullptr;
bool trace_full = false;
std::chrono::steady_clock::time_point trace_started;
// The trace's name while one is asked for, and the first write error: the
// file is closed then, the run goes on, and its end says the trace is cut.
const char* trace_path = nullptr;
int trace_error = 0;

// The stream's buffer and the hex of a data field are static: a traced
// transfer allocates nothing.
char stream_buffer[64 * 1024];
char hex_piece[8 * 1024];

void put(const char* text) { std::fputs(text, trace_file); }

void close_trace() {
  std::fclose(trace_file);
  trace_file = nullptr;
}

// Ends a line and hands it to the system, so it survives a crash or a hang.
// A line that cannot be written stops the trace, not the run.
void end_line() {
  std::fputc('\n', trace_file);
  if (std::fflush(trace_file) == 0 && std::ferror(trace_file) == 0) return;
  trace_error = errno != 0 ? errno : EIO;
  close_trace();
}

void put_hex(const void* data, std::size_t size) {
  static const char DIGITS[] = "0123456789abcdef";
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const std::size_t piece = size < sizeof hex_piece / 2 ? size : sizeof hex_piece / 2;
    for (std::size_t i = 0; i < piece; ++i) {
      hex_piece[2 * i] = DIGITS[bytes[i] >> 4];
      hex_piece[2 * i + 1] = DIGITS[bytes[i] & 0xF];
    }
    std::fwrite(hex_piece, 1, 2 * piece, trace_file);
    bytes += piece;
    size -= piece;
  }
}

// A text in double quotes: backslash and quote escaped, and every byte
// outside printable ASCII as \xHH, so a line never breaks and any byte
// of a file name survives.
void put_quoted(const char* text) {
  std::fputc('"', trace_file);
  for (const char* at = text; *at != '\0'; ++at) {
    const auto byte = static_cast<unsigned char>(*at);
    if (byte == '"' || byte == '\\') {
      std::fputc('\\', trace_file);
      std::fputc(byte, trace_file);
    } else if (byte < 0x20 || byte > 0x7E) {
      std::fprintf(trace_file, "\\x%02x", byte);
    } else {
      std::fputc(byte, trace_file);
    }
  }
  std::fputc('"', trace_file);
}

// "KIND t=BEGAN took=DURATION": the start of every operation's line.
void begin_line(const char* kind, std::uint64_t began) {
  const std::uint64_t now = trace_clock();
  std::fprintf(trace_file, "%s t=%" PRIu64 " took=%" PRIu64, kind, began, now - began);
}

void trace_transfer(const char* kind, std::uint64_t began, int pipe, const void* data, std::size_t asked,
                    std::int64_t moved, std::size_t data_size) {
  begin_line(kind, began);
  const char* result = moved == static_cast<std::int64_t>(asked) ? "ok"
                       : moved >= 0 && static_cast<std::uint64_t>(moved) < asked ? "short"
                                                                                   : "failed";
  std::fprintf(trace_file, " pipe=%d asked=%" PRIu64 " moved=%" PRId64 " result=%s", pipe,
               static_cast<std::uint64_t>(asked), moved, result);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (trace_full || data_size <= TRACE_SUMMARY_OVER) {
    put(" data=");
    put_hex(bytes, data_size);
  } else {
    put(" head=");
    put_hex(bytes, TRACE_SUMMARY_EDGE);
    put(" tail=");
    put_hex(bytes + data_size - TRACE_SUMMARY_EDGE, TRACE_SUMMARY_EDGE);
    std::fprintf(trace_file, " crc32=%08" PRIx32, buffer_crc32(bytes, data_size));
  }
  end_line();
}

}  // namespace

void trace_start(const char* path, bool full, const char* backend_name, const std::vector<std::string>& command_line) {
  if (trace_file != nullptr) close_trace();  // a harness may run many times in one process
  trace_path = nullptr;
  trace_error = 0;
  // Binary: the same bytes, LF line ends, on every platform.
  trace_file = open_file(path, "wb");
  if (trace_file == nullptr) {
    const int reason = errno;
    say("The trace file %s cannot be written.\n", shown_file_name(path));
    explain("%s: %s", shown_file_name(path), system_reason(reason));
    fail_run(RunFailure::file);
  }
  trace_path = path;
  errno = 0;
  std::setvbuf(trace_file, stream_buffer, _IOFBF, sizeof stream_buffer);
  trace_full = full;
  trace_started = std::chrono::steady_clock::now();
  std::fprintf(trace_file, "wrenlo-trace format=%d version=", TRACE_FORMAT);
  put_quoted(WRENLO_VERSION);
  put(" backend=");
  put_quoted(backend_name);
  put(full ? " data=full" : " data=summary");
  put(" command=");
  for (std::size_t i = 0; i < command_line.size(); ++i) {
    if (i > 0) std::fputc(' ', trace_file);
    put_quoted(command_line[i].c_str());
  }
  end_line();
}

std::uint64_t trace_clock() {
  const auto elapsed = std::chrono::steady_clock::now() - trace_started;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

void trace_find(std::uint64_t began, bool found) {
  if (trace_file == nullptr) return;  // stopped by a write error
  begin_line("find", began);
  put(found ? " result=found" : " result=not-found");
  end_line();
}

void trace_open(std::uint64_t began, int pipe) {
  if (trace_file == nullptr) return;  // stopped by a write error
  begin_line("open", began);
  std::fprintf(trace_file, " pipe=%d", pipe);
  end_line();
}

void trace_prepare(std::uint64_t began, int pipe, std::uint32_t code) {
  if (trace_file == nullptr) return;  // stopped by a write error
  begin_line("prepare", began);
  std::fprintf(trace_file, " pipe=%d code=0x%" PRIX32, pipe, code);
  end_line();
}

void trace_write(std::uint64_t began, int pipe, const void* data, std::size_t asked, std::int64_t moved) {
  if (trace_file == nullptr) return;  // stopped by a write error
  trace_transfer("write", began, pipe, data, asked, moved, asked);
}

void trace_read(std::uint64_t began, int pipe, const void* data, std::size_t asked, std::int64_t moved) {
  if (trace_file == nullptr) return;  // stopped by a write error
  // Only the bytes that arrived; never more than were asked for.
  std::size_t arrived = moved < 0 ? 0 : static_cast<std::size_t>(moved);
  if (arrived > asked) arrived = asked;
  trace_transfer("read", began, pipe, data, asked, moved, arrived);
}

int trace_end(int status) {
  if (trace_path == nullptr) return status;
  if (trace_file != nullptr) {
    std::fprintf(trace_file, "end t=%" PRIu64 " status=%d failure=%s", trace_clock(), status & 0xFF,
                 failure_word(run_failure()));
    end_line();
  }
  if (trace_file != nullptr && std::fclose(trace_file) != 0 && trace_error == 0) trace_error = errno != 0 ? errno : EIO;
  trace_file = nullptr;
  const char* path = trace_path;
  trace_path = nullptr;
  if (trace_error == 0) return status;
  start_new_line();
  say("Error: the trace file %s is incomplete: %s.\n", shown_file_name(path), system_reason(trace_error));
  if (status != 0) return status;  // the run's own failure is the one it ends with
  note_run_failure(RunFailure::trace);
  return -1;
}
