// Holding one transfer of a run in the middle of its command, so that a
// test can stop the run (a Ctrl-C, the cable gone) at a point of its own
// choosing instead of racing the run. Shared by pipe-bridge (the cable's
// driver) and the test winusb.dll, which see the same writes: pipe 0 the
// command pipe, pipe 2 the data pipe out.
//
// A hold is written "block N" (the Nth data block: a write of more than a
// packet on pipe 2) or "read N" (the Nth long read request on pipe 0, the
// request for one chunk of a ROM read). The held write waits, before it is
// carried on, until the hold's file is gone, or until a Ctrl-C has been
// handled by the run: the thread that delivered the event has ended, so
// every console handler of the run (the tool's included) has returned.
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "link/link.h"

constexpr unsigned long HELD_PACKET_SIZE = 512;

enum class HeldKind { none, data_block, read_request };

struct TransferHold {
  HeldKind kind = HeldKind::none;
  unsigned long number = 0;  // which one of its kind, from 1
  unsigned long seen = 0;    // how many of its kind went by
};

inline const char* held_kind_name(HeldKind kind) { return kind == HeldKind::read_request ? "read request" : "data block"; }

// "block N" or "read N"; anything else arms no hold.
inline TransferHold parse_hold(const char* text) {
  TransferHold hold;
  if (text == nullptr) return hold;
  char word[8] = {};
  unsigned long number = 0;
  if (std::sscanf(text, "%7s %lu", word, &number) != 2 || number == 0) return hold;
  if (std::strcmp(word, "block") == 0) hold.kind = HeldKind::data_block;
  if (std::strcmp(word, "read") == 0) hold.kind = HeldKind::read_request;
  if (hold.kind != HeldKind::none) hold.number = number;
  return hold;
}

inline bool is_of_kind(HeldKind kind, int pipe_number, const void* data, unsigned long length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  switch (kind) {
    case HeldKind::data_block: return pipe_number == 2 && length > HELD_PACKET_SIZE;
    case HeldKind::read_request:
      return pipe_number == 0 && length == LONG_READ_REQUEST_SIZE && bytes[0] == OP_READ && bytes[3] == LONG_READ_CODE;
    default: return false;
  }
}

// Counts the write; true when it is the one to hold.
inline bool reaches_hold(TransferHold& hold, int pipe_number, const void* data, unsigned long length) {
  if (!is_of_kind(hold.kind, pipe_number, data, length)) return false;
  return ++hold.seen == hold.number;
}

inline bool hold_file_present(const char* file) {
  return file != nullptr && GetFileAttributesA(file) != INVALID_FILE_ATTRIBUTES;
}

// Waits while `file` is there, or until `ctrl_c_thread` (once it is not
// null) has ended. `ctrl_c_thread` may be set by another thread meanwhile.
// True: a Ctrl-C ended the hold.
inline bool wait_while_held(const char* file, HANDLE volatile& ctrl_c_thread) {
  for (;;) {
    HANDLE thread = ctrl_c_thread;
    if (thread != nullptr) {
      WaitForSingleObject(thread, INFINITE);
      return true;
    }
    if (!hold_file_present(file)) return false;
    Sleep(1);
  }
}
