// The seam between the link layer and a platform's way of reaching the
// cable. A backend is one table of operations; which one runs is decided by
// the build (and, on POSIX, by WRENLO_CABLE selecting the virtual cable), so
// the protocol code never tests for a platform. Backends include this header
// and what their platform needs, nothing else of the link layer.
#pragma once

#include <cstddef>
#include <cstdint>

// A pipe as a backend knows it; opaque to everything above the backends.
using PipeHandle = std::intptr_t;

// The driver request every freshly opened pipe receives (device type 0x22,
// function 2, buffered, any access).
constexpr std::uint32_t IOCTL_PREPARE_PIPE = 0x220008;

struct CableBackend {
  const char* name;
  // Finds the cable and opens its device. 0: found; 1: not found.
  int (*find_cable)();
  // Opens pipe n of interface 0 as a blocking byte pipe. The handle comes
  // back as it is; a failed open shows up at the first transfer.
  PipeHandle (*open_pipe)(int pipe_number);
  // Sends IOCTL_PREPARE_PIPE (or what stands for it) to a freshly opened
  // pipe; its result is not looked at.
  void (*prepare_pipe)(PipeHandle pipe);
  // One blocking transfer each. Returns the bytes moved, or -1 on failure.
  std::int64_t (*write_pipe)(PipeHandle pipe, const void* data, std::size_t length);
  std::int64_t (*read_pipe)(PipeHandle pipe, void* data, std::size_t length);
  // Optional: one line on standard error telling the user what to check
  // when the cable was not found. May be nullptr.
  void (*explain_not_found)();
};

// The backend the build chose for this run.
const CableBackend& platform_cable_backend();

// The backend in use: the platform's unless a test put another in place.
const CableBackend& cable_backend();
void use_cable_backend(const CableBackend* backend);  // nullptr: the platform's
