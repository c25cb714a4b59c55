// The seam between the link layer and a platform's way of reaching the
// cable. A backend is one table of operations; which one runs is decided by
// the build (and, on POSIX, by WRENLO_CABLE selecting the virtual cable), so
// the protocol code never tests for a platform.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/link.h"

struct CableBackend {
  const char* name;
  // Finds the cable and opens its device. 0: found; 1: not found.
  int (*find_cable)();
  // Opens pipe n of interface 0 as a blocking byte pipe. The handle comes
  // back as it is; a failed open shows up at the first transfer.
  PipeHandle (*open_pipe)(int pipe_number);
  // The driver request sent to every freshly opened pipe; its result is
  // not looked at.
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

// Connects once per run: finds the cable and opens and prepares pipes 0, 2
// and 1. Ends the run with the cable-not-found message when there is none.
void connect_cable();

// For tests that run several connections in one process.
void reset_cable_connection();

constexpr std::uint32_t IOCTL_PREPARE_PIPE = 0x220008;
extern const char* const CABLE_NOT_FOUND_MESSAGE;
