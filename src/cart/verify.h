// The read-back after a write, and the comparison of fv and sv: what the
// cartridge gives back compared with what was sent (or with the file),
// byte for byte, and the verdict.
#pragma once

#include <cstddef>
#include <cstdint>

#include "run/run_report.h"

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
};

// Progress mark per chunk read back.
constexpr char VERIFY_MARK = 'V';

// Compares `bytes` bytes read back at `address` with those written. Calls
// must come in the order of the addresses for runs to join across them.
void compare_read_back(VerifyTally& tally, std::uint32_t address, const std::uint8_t* wrote, const std::uint8_t* read,
                       std::size_t bytes);

// Prints "Verify OK." when every byte matched. Otherwise prints where and
// how they differ, and `hint` when the first difference is the mark of
// flash that was programmed without being erased (only bits cleared), and
// ends the run.
void finish_verify(const VerifyTally& tally, const char* not_erased_hint);

// fv and sv: prints "Verify OK.", or where the file and the cartridge first
// differ, how many bytes differ and the first runs of them. Records the
// verdict in the run report and returns whether they were equal; the run
// goes on either way.
bool finish_comparison(const VerifyTally& tally);
