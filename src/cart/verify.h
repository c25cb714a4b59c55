// The read-back after a write: what the cartridge gives back compared with
// what was sent, byte for byte, and the verdict.
#pragma once

#include <cstddef>
#include <cstdint>

struct VerifyTally {
  std::int64_t compared = 0;
  std::int64_t differing = 0;
  std::uint32_t first_address = 0;  // of the first differing byte
  std::uint8_t wrote = 0;
  std::uint8_t read = 0;
};

// Progress mark per chunk read back.
constexpr char VERIFY_MARK = 'V';

// Compares `bytes` bytes read back at `address` with those written.
void compare_read_back(VerifyTally& tally, std::uint32_t address, const std::uint8_t* wrote, const std::uint8_t* read,
                       std::size_t bytes);

// Prints "Verify OK." when every byte matched. Otherwise prints where and
// how they differ, and `hint` when the first difference is the mark of
// flash that was programmed without being erased (only bits cleared), and
// ends the run.
void finish_verify(const VerifyTally& tally, const char* not_erased_hint);
