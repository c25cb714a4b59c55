/*
 * Replaces the cable in unit tests with plain functions that share variables at file scope. Opens,
 * prepares, writes and reads are appended to the log; reads also take the front scripted reply,
 * and both kinds of transfer end in one helper that counts them and picks the result. Tests
 * install first and script replies and failures afterwards, since installing wipes both. The
 * helpers at the end build expected log entries or turn the log into text.
 */
#include "recording_backend.h"

#include <cstdio>
#include <cstring>

namespace {

std::vector<PipeCall> log;
std::deque<std::vector<std::uint8_t>> replies;
int transfer_count = 0;
// Transfers number from 0, so -1 matches none, and failing_moved needs no reset in install().
int failing_index = -1;
std::int64_t failing_moved = -1;
bool cable_present = true;

// With fail_transfer(1, 4) set right after install(), the first transfer reports its full length
// and the second reports 4, whatever length was asked.
std::int64_t outcome(std::size_t length) {
  int index = transfer_count++;
  if (index == failing_index) return failing_moved;
  return static_cast<std::int64_t>(length);
}

int find() { return cable_present ? 0 : 1; }

PipeHandle open_pipe(int pipe_number) {
  log.push_back({'O', pipe_number, {}, 0});
  return 100 + pipe_number;  // a handle that is not the pipe number
}

void prepare(PipeHandle pipe) { log.push_back({'P', static_cast<int>(pipe - 100), {}, 0}); }

std::int64_t write_pipe(PipeHandle pipe, const void* data, std::size_t length) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  log.push_back({'W', static_cast<int>(pipe - 100), std::vector<std::uint8_t>(bytes, bytes + length), length});
  return outcome(length);
}

std::int64_t read_pipe(PipeHandle pipe, void* data, std::size_t length) {
  log.push_back({'R', static_cast<int>(pipe - 100), {}, length});
  if (length > 0) std::memset(data, 0, length);
  if (!replies.empty()) {
    const auto& reply = replies.front();
    // A reply longer than the read loses its tail, since it is popped whole; a shorter one leaves
    // zeros behind it, and outcome() still goes by the length asked.
    const std::size_t copied = std::min(reply.size(), length);
    if (copied > 0) std::memcpy(data, reply.data(), copied);
    replies.pop_front();
  }
  return outcome(length);
}

const CableBackend recording = {"recording", find, open_pipe, prepare, write_pipe, read_pipe, nullptr, nullptr};

}  // namespace

namespace recording_backend {

void install() {
  log.clear();
  replies.clear();
  transfer_count = 0;
  failing_index = -1;
  cable_present = true;
  reset_cable_connection();
  use_cable_backend(&recording);
}

void uninstall() {
  use_cable_backend(nullptr);
  reset_cable_connection();
}

std::vector<PipeCall>& calls() { return log; }

void queue_reply(std::vector<std::uint8_t> bytes) { replies.push_back(std::move(bytes)); }

void queue_word(std::uint32_t value) {
  // Low byte first: 0x700000 is served as 00 00 70 00.
  queue_reply({static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
               static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)});
}

void fail_transfer(int index, std::int64_t moved) {
  failing_index = index;
  failing_moved = moved;
}

void set_cable_present(bool present) { cable_present = present; }

}  // namespace recording_backend

PipeCall write_call(int pipe, std::vector<std::uint8_t> bytes) {
  // Taken before the move below empties bytes.
  std::size_t length = bytes.size();
  return {'W', pipe, std::move(bytes), length};
}

PipeCall read_call(int pipe, std::size_t length) { return {'R', pipe, {}, length}; }

std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char item[4];
  for (std::uint8_t byte : bytes) {
    std::snprintf(item, sizeof item, text.empty() ? "%02X" : " %02X", byte);
    text += item;
  }
  return text;
}

std::vector<std::string> pipe_traffic() {
  std::vector<std::string> seen;
  for (const PipeCall& call : recording_backend::calls()) {
    if (call.kind == 'W' && call.pipe == 0) seen.push_back(hex(call.bytes));
    if (call.kind == 'W' && call.pipe == 2) seen.push_back("out " + std::to_string(call.length));
    // append, not "R" + ...: GCC 12 at -O3 warns falsely (-Wrestrict) inside libstdc++ on that form
    if (call.kind == 'R') seen.push_back(std::string("R").append(std::to_string(call.length)));
  }
  return seen;
}
