#include "services/file_requests.h"

#include <cerrno>
#include <cstring>

#include "link/link.h"
#include "platform/platform.h"
#include "run/junit_report.h"
#include "run/messages.h"
#include "run/outside_text.h"
#include "run/run_options.h"
#include "run/transfer_buffer.h"
#include "services/program_files.h"
#include "services/target_text.h"

namespace {

HostOpenMode open_mode_from(std::uint32_t word) {
  HostOpenMode mode;
  const std::uint32_t access = word & OPEN_ACCESS_MASK;
  mode.read = access != OPEN_WRITE_ONLY;
  mode.write = access != OPEN_READ_ONLY;
  mode.append = (word & OPEN_APPEND) != 0;
  mode.create = (word & OPEN_CREATE) != 0;
  mode.truncate = (word & OPEN_TRUNCATE) != 0;
  return mode;
}

// Descriptors, origins and offsets travel as words; the C library takes ints.
int as_int(std::uint32_t word) { return static_cast<int>(static_cast<std::int32_t>(word)); }

std::uint32_t reply_for(std::int64_t result) {
  return result < 0 ? HOST_FAILED : static_cast<std::uint32_t>(result);
}

const char* refusal_reason(HostOpenRefusal refusal) {
  switch (refusal) {
    case HostOpenRefusal::absolute: return "an absolute name is outside";
    case HostOpenRefusal::drive: return "a drive letter or stream name is outside";
    case HostOpenRefusal::device: return "a device or network name is outside";
    case HostOpenRefusal::above_root: return "\"..\" leads above";
    case HostOpenRefusal::link_out: return "a symbolic link leads out of";
    case HostOpenRefusal::not_text:
    case HostOpenRefusal::unusable:
    case HostOpenRefusal::none: break;
  }
  return "not beneath";
}

// The open as the program asked for it, within --root and --read-only:
// the descriptor, or -1 with the reason told on standard error. `name` is
// the host's form of `sent`, the name as the program sent it (which the
// messages show, the same on every host).
int open_for_program(const char* sent, const char* name, HostOpenMode mode) {
  if (run_options.read_only && (mode.write || mode.create || mode.truncate)) {
    explain("refused to open \"%s\" for writing, creating or truncating: --read-only", shown_file_name(sent));
    return -1;
  }
  HostOpenRefusal refusal = HostOpenRefusal::none;
  const int fd = host_open(name, mode, &refusal);
  if (refusal == HostOpenRefusal::not_text) {
    explain("refused to open \"%s\": the name is not valid UTF-8", shown_file_name(sent));
    return -1;
  }
  if (refusal == HostOpenRefusal::unusable) {
    explain("refused to open \"%s\": %s", shown_file_name(sent), unusable_name_reason(name));
    return -1;
  }
  if (refusal != HostOpenRefusal::none) {
    explain("refused to open \"%s\": %s --root %s", shown_file_name(sent), refusal_reason(refusal),
            shown_file_name(run_options.root));
    return -1;
  }
  if (fd < 0) {
    // A missing folder or file, or one this user may not open: the program
    // only sees -1, so the user is told why.
    const int error = errno;
    explain("can't open \"%s\": %s", shown_file_name(sent), system_reason(error));
    return -1;
  }
  if (!remember_program_file(fd)) {
    host_close(fd);
    explain("refused to open \"%s\": the program holds %d files open already", shown_file_name(sent), MAX_PROGRAM_FILES);
    return -1;
  }
  return fd;
}

// Writes every byte unless the file refuses; the target hears of no failure.
void write_fully(int fd, const std::uint8_t* data, std::uint64_t bytes) {
  while (bytes > 0) {
    const std::int64_t written = host_write(fd, data, static_cast<std::uint32_t>(bytes));
    if (written <= 0) return;
    data += written;
    bytes -= static_cast<std::uint64_t>(written);
  }
}

}  // namespace

void serve_open() {
  bool ended = false;
  const std::uint32_t announced_words = receive_word();
  const std::size_t length = receive_text(announced_words, &ended);
  const std::uint32_t mode_word = receive_word();
  if (!ended) {
    // A cut name would open another file than the one meant.
    if (announced_words < TEXT_BUFFER_SIZE / 4) {
      explain("refused an open whose name does not end within the %u words the program announced",
              static_cast<unsigned>(announced_words));
    } else {
      explain("refused an open whose name does not end within the %u-byte name area",
              static_cast<unsigned>(TEXT_BUFFER_SIZE));
    }
    send_word(HOST_FAILED);
    return;
  }

  // Either separator in the target's name becomes the host's own.
  char name[TEXT_BUFFER_SIZE + 1];
  std::memcpy(name, text_buffer_contents(), length);
  name[length] = '\0';
  for (std::size_t i = 0; i < length; ++i) {
    if (name[i] == '/' || name[i] == '\\') name[i] = path_separator();
  }

  send_word(reply_for(open_for_program(text_buffer_contents(), name, open_mode_from(mode_word))));
}

void serve_close() {
  const int fd = as_int(receive_word());
  if (program_may(DescriptorUse::close, fd)) close_program_file(fd);
}

void serve_read() {
  const int fd = as_int(receive_word());
  std::uint32_t bytes = receive_word();
  if (bytes > MAX_READ_BYTES) bytes = MAX_READ_BYTES;

  const std::int64_t got = program_may(DescriptorUse::read, fd) ? host_read(fd, transfer_buffer, bytes) : -1;
  send_word(reply_for(got));
  // The block always follows, empty after a failure or at the end of the file.
  send_words(transfer_buffer, got > 0 ? words_for_bytes(static_cast<std::uint32_t>(got)) : 0);
}

void serve_write() {
  const int fd = as_int(receive_word());
  const std::uint32_t bytes = receive_word();
  // A refused write still takes its words, so the next request is read in step.
  const bool allowed = program_may(DescriptorUse::write, fd);
  // Bytes for the console follow what the tool printed before them; the
  // program's standard output goes with the messages when standard output
  // carries the report of --json.
  int target = fd;
  if (allowed && !is_program_file(fd)) {
    flush_messages();
    if (fd == 1 && messages_on_stderr()) target = 2;
  }
  // The target counts words in 32 bits, so 0xFFFFFFFD and up announce none.
  std::uint32_t words = (bytes + 3) / 4;
  std::uint64_t left = bytes < std::uint64_t{words} * 4 ? bytes : std::uint64_t{words} * 4;

  // The target sends its words as one stream; a header carries at most 65535
  // of them and the image buffer holds only so much, so a larger write is
  // taken and written piece by piece. Count 0 still makes one empty transfer.
  do {
    const std::uint32_t piece = words < MAX_TRANSFER_WORDS ? words : MAX_TRANSFER_WORDS;
    receive_words(transfer_buffer, piece);
    const std::uint64_t piece_bytes = left < std::uint64_t{piece} * 4 ? left : std::uint64_t{piece} * 4;
    if (allowed) write_fully(target, transfer_buffer, piece_bytes);
    if (allowed && (fd == 1 || fd == 2) && !is_program_file(fd))
      junit_console_text(reinterpret_cast<const char*>(transfer_buffer), static_cast<std::size_t>(piece_bytes));
    left -= piece_bytes;
    words -= piece;
  } while (words > 0);
}

void serve_seek() {
  const int fd = as_int(receive_word());
  const std::int32_t offset = static_cast<std::int32_t>(receive_word());
  const std::uint32_t origin = receive_word();
  // Origins past 2 fail in host_seek; keep huge words from turning into 0-2.
  const int host_origin = origin <= 2 ? static_cast<int>(origin) : 3;
  send_word(reply_for(program_may(DescriptorUse::seek, fd) ? host_seek(fd, offset, host_origin) : -1));
}
