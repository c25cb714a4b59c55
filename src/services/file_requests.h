// The file requests of a running target program, carried out on the PC's
// own files through unbuffered descriptor calls. The target's files are the
// user's files: its program may open, change or create any file the user can.
#pragma once

#include <cstdint>

// Bits of the open-mode word of HOST_OPEN; no other bits are looked at.
constexpr std::uint32_t OPEN_ACCESS_MASK = 0x3;  // 1 read only, 2 write only, 0 or 3 both
constexpr std::uint32_t OPEN_READ_ONLY = 1;
constexpr std::uint32_t OPEN_WRITE_ONLY = 2;
constexpr std::uint32_t OPEN_APPEND = 0x100;
constexpr std::uint32_t OPEN_CREATE = 0x200;
constexpr std::uint32_t OPEN_TRUNCATE = 0x400;

// The reply for a failed open, read or seek.
constexpr std::uint32_t HOST_FAILED = 0xFFFFFFFF;

// The most one HOST_READ returns: one block transfer's worth. A larger
// request is served as a shorter read; the reply says how many bytes.
constexpr std::uint32_t MAX_READ_BYTES = 65535u * 4;

// Each takes the words of its request after the code, acts, and replies.
void serve_open();
void serve_close();
void serve_read();
void serve_write();
void serve_seek();
