#pragma once

#include "link/cable_backend.h"

// The cable through its Windows kernel driver: SetupAPI finds the device
// interface, and each pipe is a file named after the device path.
const CableBackend& windows_backend();

// The pipe name for a device path: PIPE_NAME_FORMAT filled with the path,
// interface 0 and the pipe number. Returns false when it does not fit the
// 256-character name buffer.
constexpr std::size_t PIPE_NAME_SIZE = 256;
bool format_pipe_name(char (&name)[PIPE_NAME_SIZE], const char* device_path, int pipe_number);
