// The one process-wide 1 MiB buffer: first the image to upload, then the
// staging area of every block that crosses the link.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t TRANSFER_BUFFER_SIZE = 0x100000;

// Zero-filled at start (static storage); aligned so words can be staged in it.
alignas(4) extern std::uint8_t transfer_buffer[TRANSFER_BUFFER_SIZE];
