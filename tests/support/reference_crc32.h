// CRC32 as zlib computes it, bit by bit: the tests' own, to check the
// tool's (which comes from libgcrypt) against.
#pragma once

#include <cstddef>
#include <cstdint>

inline std::uint32_t reference_crc32(const unsigned char* bytes, std::size_t count) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}
