// The traced backend: each call is timed, forwarded to the backend it wraps
// and written down with its result, before anything above sees the result.
#include "link/traced_backend.h"

#include "link/cable_backend.h"
#include "link/link_pipes.h"
#include "run/run_trace.h"

namespace {

const CableBackend* wrapped = nullptr;

// The trace names pipes by number; the wrapped backend's handles are opaque
// (and need not differ from one another when an open failed), so the traced
// backend hands out the pipe number as its handle and keeps the real one.
constexpr int PIPE_COUNT = 3;
static_assert(COMMAND_PIPE_NUMBER < PIPE_COUNT && IN_PIPE_NUMBER < PIPE_COUNT && OUT_PIPE_NUMBER < PIPE_COUNT);
PipeHandle wrapped_pipes[PIPE_COUNT];

PipeHandle wrapped_pipe(PipeHandle pipe) {
  return pipe >= 0 && pipe < PIPE_COUNT ? wrapped_pipes[pipe] : pipe;
}

int traced_find_cable() {
  const std::uint64_t began = trace_clock();
  const int result = wrapped->find_cable();
  trace_find(began, result == 0);
  return result;
}

PipeHandle traced_open_pipe(int pipe_number) {
  const std::uint64_t began = trace_clock();
  const PipeHandle pipe = wrapped->open_pipe(pipe_number);
  trace_open(began, pipe_number);
  if (pipe_number < 0 || pipe_number >= PIPE_COUNT) return pipe;
  wrapped_pipes[pipe_number] = pipe;
  return pipe_number;
}

void traced_prepare_pipe(PipeHandle pipe) {
  const std::uint64_t began = trace_clock();
  wrapped->prepare_pipe(wrapped_pipe(pipe));
  trace_prepare(began, static_cast<int>(pipe), IOCTL_PREPARE_PIPE);
}

std::int64_t traced_write_pipe(PipeHandle pipe, const void* data, std::size_t length) {
  const std::uint64_t began = trace_clock();
  const std::int64_t moved = wrapped->write_pipe(wrapped_pipe(pipe), data, length);
  trace_write(began, static_cast<int>(pipe), data, length, moved);
  return moved;
}

std::int64_t traced_read_pipe(PipeHandle pipe, void* data, std::size_t length) {
  const std::uint64_t began = trace_clock();
  const std::int64_t moved = wrapped->read_pipe(wrapped_pipe(pipe), data, length);
  trace_read(began, static_cast<int>(pipe), data, length, moved);
  return moved;
}

CableBackend traced;

}  // namespace

void start_link_trace(const char* path, bool full, const std::vector<std::string>& command_line) {
  // A second trace in one process (a test harness) wraps the same backend
  // again, never the traced backend itself.
  const CableBackend& chosen = &cable_backend() == &traced ? *wrapped : cable_backend();
  trace_start(path, full, chosen.name, command_line);
  wrapped = &chosen;
  for (PipeHandle& pipe : wrapped_pipes) pipe = -1;
  traced = {
      .name = chosen.name,
      .find_cable = traced_find_cable,
      .open_pipe = traced_open_pipe,
      .prepare_pipe = traced_prepare_pipe,
      .write_pipe = traced_write_pipe,
      .read_pipe = traced_read_pipe,
      .explain_not_found = chosen.explain_not_found,
      .check_cable = chosen.check_cable,
  };
  use_cable_backend(&traced);
}
