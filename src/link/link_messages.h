// The messages of the command pipe as the wire carries them: opcodes, flags,
// counts and sizes. Shared by the tool's link (link/link.h) and by the
// simulator, which answers the same messages.
#pragma once

#include <cstddef>
#include <cstdint>

enum LinkOpcode : std::uint8_t {
  OP_COMMAND = 0x00,
  OP_READ = 0x01,
  OP_WRITE = 0x02,
  OP_REGISTER = 0x03,
};

constexpr std::uint8_t REGISTER_WRITE_FLAG = 0x80;
constexpr std::uint8_t LONG_READ_CODE = 0x07;
constexpr std::uint32_t MAX_TRANSFER_WORDS = 65535;  // 16-bit count field

// Message sizes on the command pipe.
constexpr std::size_t TRANSFER_HEADER_SIZE = 3;
constexpr std::size_t REGISTER_READ_SIZE = 2;
constexpr std::size_t REGISTER_WRITE_SIZE = 6;
constexpr std::size_t LOADER_COMMAND_SIZE = 18;
constexpr std::size_t LONG_READ_REQUEST_SIZE = 64;

// Words needed for a length in bytes, rounded up (unsigned 32-bit).
constexpr std::uint32_t words_for_bytes(std::uint32_t bytes) { return static_cast<std::uint32_t>((static_cast<std::uint64_t>(bytes) + 3) / 4); }
