/*
 * Checks host frames against the next operation of a loaded trace and tells the caller, as a
 * ReplayStep, how to respond. replay_host_frame peeks at that operation through the trace reader
 * and takes it only once the frame's kind, pipe and numbers agree; a write must also match byte
 * for byte. The position in the trace belongs to the reader, so replay_load comes first, then
 * replay_connection_begin, the frames and replay_connection_end. A ReplayStep left at its defaults
 * means a violation, which is why the paths that report one return it empty.
 */
#include "sim/replay/sim_replay.h"

#include <cstring>

#include "sim/replay/sim_trace_reader.h"
#include "sim/sim_in_pipe.h"
#include "sim/sim_report.h"

namespace sim {

namespace {

bool loaded = false;
// The recorded bytes of the transfer at hand: a write's, to compare with
// what the host sent, or a read's, to deliver.
std::uint8_t recorded[MAX_FRAME_PAYLOAD];

// uint64_t is unsigned long on some platforms, while %llu takes unsigned long long; the cast suits
// both.
unsigned long long ull(std::uint64_t value) { return static_cast<unsigned long long>(value); }

std::string hex_start(const std::uint8_t* data, std::uint32_t length) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string text;
  // Shows at most 32 bytes, the same 64 digits at which trace_describe stops: 40 bytes give 64
  // digits and "...".
  const std::uint32_t shown = length < 32 ? length : 32;
  for (std::uint32_t i = 0; i < shown; ++i) {
    text += DIGITS[data[i] >> 4];
    text += DIGITS[data[i] & 0xF];
  }
  return shown < length ? text + "..." : text;
}

std::string describe_frame(const HostFrame& frame) {
  const std::string pipe = std::to_string(frame.pipe);
  switch (frame.type) {
    case FRAME_OPEN: return "the opening of pipe " + pipe;
    case FRAME_PREPARE: return "the preparation of pipe " + pipe;
    case FRAME_WRITE: {
      std::string text = "a write of " + std::to_string(frame.value) + " bytes on pipe " + pipe;
      return frame.value > 0 ? text + " (" + hex_start(frame.data, frame.value) + ")" : text;
    }
    default: return "a read of " + std::to_string(frame.value) + " bytes on pipe " + pipe;
  }
}

// The operation the host's next frame must match. Find lines are passed
// over: the connection itself is the cable found.
const TraceOp* next_operation() {
  const TraceOp* op = trace_peek();
  while (op != nullptr && op->kind == TRACE_FIND) {
    trace_take();
    op = trace_peek();
  }
  // Points at the reader's single look-ahead operation, which the first peek after a trace_take
  // overwrites.
  return op;
}

ReplayStep differs(const TraceOp& op, const HostFrame& frame) {
  report_violation("trace line %llu: the trace has %s; the host sent %s", ull(op.line), trace_describe(op).c_str(),
                   describe_frame(frame).c_str());
  return ReplayStep{};
}

ReplayStep go_on() {
  ReplayStep step;
  step.action = REPLAY_GO_ON;
  return step;
}

ReplayStep close_here(const char* why) {
  ReplayStep step;
  step.action = REPLAY_CLOSE;
  step.why = why;
  return step;
}

// The reads the trace has right after a write, as D frames to push with the
// write's answer.
bool stage_reads(ReplayStep* step) {
  for (const TraceOp* next = next_operation(); next != nullptr && next->kind == TRACE_READ; next = next_operation()) {
    if (next->failed()) {
      // A failed read has no bytes to stage. It is taken and ends the staging, while reads staged
      // before it stay on the in pipe.
      trace_take();
      step->close_after_answer = true;
      step->why = "closed: the trace records the read after this write as failed";
      return true;
    }
    const auto length = static_cast<std::uint32_t>(next->moved);
    if (!in_pipe_has_room(length)) {
      report_violation("trace line %llu: more reads follow one write than push mode can hold", ull(next->line));
      return false;
    }
    // Must happen before the loop peeks again: the hex digits lie in the reader's line buffer, and
    // the next line is read over them.
    trace_decode(*next, in_pipe_reserve(length, "a read the trace recorded"));
    trace_take();
  }
  return true;
}

ReplayStep replay_write(const TraceOp& op, const HostFrame& frame, bool push) {
  // The lengths must agree before the bytes are compared: the reader has checked that a write
  // carries exactly `asked` bytes, so `recorded` then holds frame.value of them.
  if (op.kind != TRACE_WRITE || op.pipe != frame.pipe || op.asked != frame.value) return differs(op, frame);
  trace_decode(op, recorded);
  if (std::memcmp(recorded, frame.data, frame.value) != 0) {
    // Needs no bound, because memcmp has just found a difference within these bytes.
    std::uint32_t at = 0;
    while (recorded[at] == frame.data[at]) ++at;
    report_violation("trace line %llu: the host's write of %u bytes on pipe %u differs from the trace's at byte %u "
                     "(0x%02X where the trace has 0x%02X); it starts %s, the trace's %s",
                     ull(op.line), frame.value, frame.pipe, at, frame.data[at], recorded[at],
                     hex_start(frame.data, frame.value).c_str(), hex_start(recorded, frame.value).c_str());
    return ReplayStep{};
  }
  // Copied out before going on: `op` is the reader's look-ahead, and stage_reads peeks further,
  // which overwrites it.
  const bool failed = op.failed();
  const auto taken = static_cast<std::uint32_t>(op.moved);
  trace_take();
  if (failed) return close_here("closed: the trace records this write as failed");
  ReplayStep step;
  step.action = REPLAY_ANSWER;
  step.moved = taken;
  // Only a write taken in full has its reads staged: one of 8 bytes recorded with moved=5 is
  // answered with 5 and stages nothing.
  if (push && taken == frame.value && !stage_reads(&step)) return ReplayStep{};
  return step;
}

ReplayStep replay_read(const TraceOp& op, const HostFrame& frame) {
  if (op.kind != TRACE_READ || op.pipe != frame.pipe || op.asked != frame.value) return differs(op, frame);
  const bool failed = op.failed();
  // Writes nothing for a failed read, which the reader accepts only with empty data.
  trace_decode(op, recorded);
  ReplayStep step;
  step.action = REPLAY_ANSWER;
  step.moved = static_cast<std::uint32_t>(op.data_size());
  // Borrows the shared buffer, so the caller must use the bytes before the next write or read is
  // replayed.
  step.data = recorded;
  trace_take();
  if (failed) return close_here("closed: the trace records this read as failed");
  return step;
}

}  // namespace

bool replay_load(const std::string& path, std::string* error) {
  loaded = trace_reader_open(path, error);
  return loaded;
}

void replay_unload() {
  if (loaded) trace_reader_close();
  loaded = false;
}

bool replay_enabled() { return loaded; }

// Needs a loaded trace, because the reader rewinds its open file.
void replay_connection_begin() {
  trace_reader_rewind();
  in_pipe_clear();
}

void replay_connection_end(bool host_hung_up) {
  const TraceOp* op = next_operation();
  // Hanging up is fine at the end line, and also where a trace without one runs out (nullptr).
  if (host_hung_up && op != nullptr && op->kind != TRACE_END) {
    report_violation("trace line %llu: the host hung up, but the trace goes on with %s", ull(op->line),
                     trace_describe(*op).c_str());
  }
  in_pipe_clear();
}

ReplayStep replay_host_frame(const HostFrame& frame, bool push) {
  const TraceOp* op = next_operation();
  if (op == nullptr) {
    // No end line: the recorded run was stopped (Ctrl-C) or broke off here.
    return close_here("closed: the trace ends here, without an end line");
  }
  if (op->kind == TRACE_END) {
    report_violation("trace line %llu: the recorded run ended here with status %d; the host sent %s", ull(op->line),
                     op->status, describe_frame(frame).c_str());
    return ReplayStep{};
  }
  switch (frame.type) {
    case FRAME_OPEN:
      if (op->kind != TRACE_OPEN || op->pipe != frame.pipe) return differs(*op, frame);
      trace_take();
      return go_on();
    case FRAME_PREPARE:
      if (op->kind != TRACE_PREPARE || op->pipe != frame.pipe || op->code != frame.value) return differs(*op, frame);
      trace_take();
      return go_on();
    case FRAME_WRITE:
      return replay_write(*op, frame, push);
    default:
      // In push mode the reads following a full write were already taken by stage_reads, so an R
      // frame has no operation left to match.
      if (push) {
        report_violation("an R frame in push mode; the host sends only O, P and W frames and gets D frames unasked");
        return ReplayStep{};
      }
      return replay_read(*op, frame);
  }
}

}  // namespace sim
