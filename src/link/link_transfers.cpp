// Every control message of the link, byte for byte, and the pipe calls that
// carry it. All multi-byte fields are little-endian.
#include <cstdio>
#include <cstring>

#include "link/byte_order.h"
#include "link/link.h"
#include "link/link_pipes.h"
#include "run/messages.h"
#include "run/run_deadline.h"
#include "run/run_exit.h"

const char* const LINK_FAILURE_MESSAGE = "Error the link to the cable failed; the operation did not complete.\n";

namespace {

// The message scratch area: one process-wide place, as the link is used by
// one thread, one operation at a time.
std::uint8_t message[LONG_READ_REQUEST_SIZE];

void check_count(std::uint32_t count) {
  if (count > MAX_TRANSFER_WORDS) {
    // A caller bug, not a link fault: no header can carry the count.
    say("Internal error: a transfer of %u words does not fit one header.\n", count);
    fail_run(RunFailure::internal);
  }
}

// Every pipe call of the run passes here. Each first makes sure the run's
// time (--timeout) is not up: the loops that wait for the target (the boot's
// polls, the service loop) all go through here. A trace, when there is one,
// is written by the traced backend (link/traced_backend.cpp) before the
// result comes back here.
void pipe_write(PipeHandle pipe, const void* data, std::size_t length) {
  check_run_deadline();
  if (cable_backend().write_pipe(pipe, data, length) != static_cast<std::int64_t>(length)) link_failed();
}

void pipe_read(PipeHandle pipe, void* data, std::size_t length) {
  check_run_deadline();
  if (cable_backend().read_pipe(pipe, data, length) != static_cast<std::int64_t>(length)) link_failed();
}

void write_command(std::size_t length) { pipe_write(link_pipes.command_pipe, message, length); }

std::uint32_t read_reply_word() {
  std::uint8_t reply[4];
  pipe_read(link_pipes.in_pipe, reply, sizeof reply);
  return load_le32(reply);
}

}  // namespace

void link_failed() {
  say("\n%s", LINK_FAILURE_MESSAGE);
  fail_run(RunFailure::link_failed);
}

void send_transfer_header(LinkOpcode op, std::uint32_t count) {
  check_count(count);
  message[0] = op;                                       // OP_READ or OP_WRITE
  message[1] = static_cast<std::uint8_t>(count & 0xFF);  // word count, bits 0-7
  message[2] = static_cast<std::uint8_t>(count >> 8);    // word count, bits 8-15
  write_command(TRANSFER_HEADER_SIZE);
}

void send_long_read_request(std::uint32_t count) {
  check_count(count);
  std::memset(message, 0, LONG_READ_REQUEST_SIZE);       // bytes 5-63 carry no value
  message[0] = OP_READ;
  message[1] = static_cast<std::uint8_t>(count & 0xFF);  // word count, bits 0-7
  message[2] = static_cast<std::uint8_t>(count >> 8);    // word count, bits 8-15
  message[3] = LONG_READ_CODE;
  message[4] = 0x00;
  write_command(LONG_READ_REQUEST_SIZE);
}

void write_out_pipe(const void* buffer, std::size_t bytes) {
  pipe_write(link_pipes.out_pipe, buffer, bytes);
}

void read_in_pipe(void* buffer, std::size_t bytes) { pipe_read(link_pipes.in_pipe, buffer, bytes); }

void send_word(std::uint32_t value) {
  send_transfer_header(OP_WRITE, 1);
  std::uint8_t data[4];
  store_le32(data, value);
  write_out_pipe(data, sizeof data);
}

std::uint32_t receive_word() {
  send_transfer_header(OP_READ, 1);
  return read_reply_word();
}

void send_words(const void* buffer, std::uint32_t count) {
  send_transfer_header(OP_WRITE, count);
  write_out_pipe(buffer, static_cast<std::size_t>(count) * 4);
}

void receive_words(void* buffer, std::uint32_t count) {
  send_transfer_header(OP_READ, count);
  read_in_pipe(buffer, static_cast<std::size_t>(count) * 4);
}

std::uint32_t read_register(std::uint8_t index) {
  message[0] = OP_REGISTER;
  message[1] = index;  // bit 7 clear: a read
  write_command(REGISTER_READ_SIZE);
  return read_reply_word();
}

void write_register(std::uint8_t index, std::uint32_t value) {
  message[0] = OP_REGISTER;
  message[1] = static_cast<std::uint8_t>(index + REGISTER_WRITE_FLAG);
  store_le32(message + 2, value);  // the new value
  write_command(REGISTER_WRITE_SIZE);
  read_reply_word();  // read only to keep in_pipe in step
}

void loader_command(std::uint32_t code, std::uint32_t argument1, std::uint32_t argument2, std::uint32_t argument3,
                    void* result, std::uint32_t result_words) {
  message[0] = OP_COMMAND;
  message[1] = 0x04;  // four words follow
  store_le32(message + 2, code);
  store_le32(message + 6, argument1);
  store_le32(message + 10, argument2);
  store_le32(message + 14, argument3);
  write_command(LOADER_COMMAND_SIZE);
  if (result_words == 0) return;
  receive_words(result, result_words);
}
