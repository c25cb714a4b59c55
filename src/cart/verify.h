// The read-back after a write, and the comparison of fv and sv: what the
// cartridge gives back compared with what was sent (or with the file),
// byte for byte, and the verdict.
#pragma once

#include <cstddef>
#include <cstdint>

#include "run/cart_result.h"

struct VerifyTally {
  std::int64_t compared = 0;
  std::int64_t differing = 0;
  std::uint32_t first_address = 0;  // of the first differing byte
  std::uint8_t wrote = 0;           // the first differing byte as sent (or in the file)
  std::uint8_t read = 0;            // and as the cartridge holds it
  // Runs of differing bytes: how many, and the first SHOWN_DIFFERING_RANGES.
  std::int64_t ranges = 0;
  std::uint32_t range_first[SHOWN_DIFFERING_RANGES] = {};
  std::uint32_t range_last[SHOWN_DIFFERING_RANGES] = {};
  std::uint32_t last_address = 0;  // of the last differing byte so far
  // The differing bits: 1 on the cartridge where the data has 0, and 0 on
  // the cartridge where the data has 1; and the bytes with any of the latter.
  std::int64_t bits_set = 0;
  std::int64_t bits_cleared = 0;
  std::int64_t bytes_with_cleared = 0;
  std::uint32_t first_with_cleared = 0;  // the address of the first of those
};

// What a flash read-back's difference can mean: programming only clears
// bits, an erase sets them all.
enum class FlashReadBack {
  not_flash,   // a save memory: no reasoning about bits
  unerased,    // fw, fa: written over what the flash held
  erased,      // fw --erase: written right after an erase
};

// Progress mark per chunk read back.
constexpr char VERIFY_MARK = 'V';

// Compares `bytes` bytes read back at `address` with those written. Calls
// must come in the order of the addresses for runs to join across them.
void compare_read_back(VerifyTally& tally, std::uint32_t address, const std::uint8_t* wrote, const std::uint8_t* read,
                       std::size_t bytes);

// Prints "Verify OK." when every byte matched. Otherwise prints where and
// how they differ, the differing bits and, for flash, what they mean:
// `not_erased_hint` when every differing bit is one the data sets and the
// cartridge holds clear (the flash was not blank), or that the write did
// not take when the cartridge holds bits set that the data clears. Ends
// the run. The verdict goes into `result` first.
void finish_verify(const VerifyTally& tally, FlashReadBack flash, const char* not_erased_hint, CartResult& result);

// fv and sv: prints "Verify OK.", or where the file and the cartridge first
// differ, how many bytes and bits differ and the first runs of them; for
// the flash ROM (`flash`), which of the file's bytes a write could not put
// there without an erase. Records the verdict in `result` and returns
// whether they were equal; the run goes on either way.
bool finish_comparison(const VerifyTally& tally, bool flash, CartResult& result);
