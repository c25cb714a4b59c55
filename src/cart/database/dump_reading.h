// What a reading of the whole dump database keeps for the lookup after a
// dump, whatever the dump's size: the distinct sizes of the entries with a
// digest, for every such entry a few bytes (its digest's first 32 bits and
// where a reading that yields it first begins), and the names of the first
// entries of each size, with a digest and without. Made by reading the XML
// (dump_database.cpp) or taken from the index kept between runs
// (dump_index.cpp).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

// An entry that may match the dump's first `size` bytes, `size` one of
// distinct_sizes.
struct DumpCandidate {
  std::uint32_t group;  // 2 * index into distinct_sizes, + 1 when the bits are the SHA-1's (no CRC32)
  std::uint32_t bits;
  std::uint32_t at;
};

// The first entry of a size with a digest, and the first without one:
// what the verdicts "same size ... different hashes" and "gives no hashes"
// name. Names as the XML has them, cut to NAME_ROOM - 1 bytes.
struct SizeNames {
  bool with_digest = false;
  bool without_digest = false;
  std::string with_digest_name;
  std::string without_digest_name;
};

inline constexpr std::size_t NAME_ROOM = 512;

struct DumpReading {
  std::vector<std::int64_t> distinct_sizes;  // of the entries with a digest, in the order first seen
  std::vector<std::int64_t> sorted_sizes;    // the same, sorted, for the search
  std::vector<std::uint32_t> sorted_index;   // each one's index in distinct_sizes
  std::deque<DumpCandidate> candidates;      // in the file's order; empty when from_index
  bool from_index = false;                   // the candidates stay in the index (read_indexed_candidates)
  bool positions_known = true;               // false: the lookup reads the file through again
  std::map<std::int64_t, SizeNames> names;   // by size
};
