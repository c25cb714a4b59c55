// Replay (--replay FILE): the simulator plays the cable exactly as a trace
// recorded it, with no model of the cable, the handheld or the cartridge.
// The host must send the trace's operations in the same order with the same
// bytes (open, prepare, write with its data, read with its length); each is
// answered as it was answered then (the bytes taken, the bytes delivered and
// what they were, or the connection lost). The first difference is a
// violation naming the trace's line.
//
// Every connection plays the trace from its first operation.
#pragma once

#include <cstdint>
#include <string>

#include "sim/sim_frames.h"

namespace sim {

// Opens and checks the trace (see trace_reader_open).
bool replay_load(const std::string& path, std::string* error);
void replay_unload();
bool replay_enabled();

void replay_connection_begin();
// `host_hung_up`: the host closed the connection (rather than the simulator).
// A host that leaves before the trace's last operation is a violation.
void replay_connection_end(bool host_hung_up);

enum ReplayAction {
  REPLAY_GO_ON,      // an open or prepare that matched; nothing to answer
  REPLAY_ANSWER,     // answer the W or R with `moved` (and `data` for an R)
  REPLAY_CLOSE,      // close the connection unanswered, as the trace recorded it (`why`)
  REPLAY_VIOLATION,  // reported; close the connection
};

struct ReplayStep {
  ReplayAction action = REPLAY_VIOLATION;
  std::uint32_t moved = 0;             // W: the bytes taken; R: the bytes delivered
  const std::uint8_t* data = nullptr;  // R: the bytes delivered
  // Push mode: the recorded reads after this write were staged on the in
  // pipe; one of them failed, so the connection closes after the answer.
  bool close_after_answer = false;
  const char* why = nullptr;
};

// One host frame against the trace's next operation. In push mode the reads
// the trace has after a write are staged on the in pipe (sim_in_pipe.h), to
// go out as D frames with the write's answer.
ReplayStep replay_host_frame(const HostFrame& frame, bool push);

}  // namespace sim
