// CRC32 as zlib computes it (ISO 3309), the checksum dump databases and
// most tools print. libgcrypt does the arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>

// The CRC32 of `size` bytes. Allocates nothing after its first call, so it
// may be used once per transferred chunk.
std::uint32_t crc32_of(const void* bytes, std::size_t size);
