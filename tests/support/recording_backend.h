// An in-memory cable backend for unit tests of the link layer: it records
// every pipe call and serves reads from a queue of scripted replies.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "link/cable_backend.h"
#include "link/link.h"

struct PipeCall {
  char kind;        // 'O' open, 'P' prepare, 'W' write, 'R' read
  int pipe;
  std::vector<std::uint8_t> bytes;  // W: the bytes written
  std::size_t length = 0;           // W, R: the length asked
  bool operator==(const PipeCall&) const = default;
};

namespace recording_backend {

// Installs the backend and clears the log and the replies.
void install();
void uninstall();

std::vector<PipeCall>& calls();
// Replies served to reads, one entry per read call, in order. A read with
// no queued reply gets zeros.
void queue_reply(std::vector<std::uint8_t> bytes);
void queue_word(std::uint32_t value);
// The n-th transfer (counting writes and reads from 0) moves `moved` bytes
// instead of all; -1 makes it fail.
void fail_transfer(int index, std::int64_t moved);
// Whether find_cable reports a cable.
void set_cable_present(bool present);

}  // namespace recording_backend

PipeCall write_call(int pipe, std::vector<std::uint8_t> bytes);
PipeCall read_call(int pipe, std::size_t length);
std::string hex(const std::vector<std::uint8_t>& bytes);

// The log as short texts, in order: command-pipe writes as hex ("03 01"),
// out-pipe writes by size ("out 8"), in-pipe reads by size ("R4").
std::vector<std::string> pipe_traffic();
