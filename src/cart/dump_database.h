// A database of known-good dumps in the Logiqx XML format that preservation
// projects publish (<game name=...><rom size=... crc=... sha1=.../></game>),
// named by --dat or WRENLO_DAT, against which a whole-ROM dump is matched:
// the whole dump against entries of its size, and its first bytes against
// every smaller entry (a game on a larger flash cartridge). Read through the
// build's XML reader, expat or on Windows XmlLite (cart/database/); a build
// with neither has no such option and these do nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "run/cart_result.h"

// The digests of a dump's first `size` bytes, taken as the data passed.
struct PrefixHashes {
  std::int64_t size = 0;
  bool taken = false;  // the dump reached `size` and the digests below hold
  char crc32[9] = {};
  char sha1[41] = {};
};

// Whether this build can read a dump database at all.
bool dump_database_available();

// "expat 2.5.0" or "XmlLite" for --version; nullptr when the build has no
// XML library.
const char* dump_database_library_version();

// Opens and reads the whole database before a dump of `dump_size` bytes
// starts, so a wrong name or a file that cannot be parsed ends the run
// before anything is read ("Can't open %s file.", or the reader's problem;
// cause file). Sets `sizes` to the distinct sizes, in order, of the entries
// with a CRC32 or a SHA-1 that are no larger than the dump: the prefixes to
// take digests of. Keeps what the lookup after the dump needs of the
// entries: a few bytes each, also in an index between runs; a run that
// finds the index current reads that instead of the XML.
void open_dump_database(const char* path, std::int64_t dump_size, std::vector<std::int64_t>* sizes);

// After the dump: reads again the entries that may match (the whole file
// again only when a reader cannot tell where they begin) and looks the dump
// up, its whole `dump_size` bytes and every prefix in `prefixes` (sorted by
// size; one of them the whole dump). The largest matching entry wins; an entry
// of the dump's size whose hashes differ is told when nothing matches.
// `data_end`: every byte from there on is blank. Records the answer in
// `result` and prints nothing; false when the database cannot be read
// this time (say_database_answer tells it).
bool match_dump_database(std::int64_t dump_size, std::int64_t data_end, const std::vector<PrefixHashes>& prefixes,
                         CartResult& result);

// The one database line for the answer recorded above, or, when the second
// reading failed, its error, and then the run ends (cause file; the dump is
// in place by then).
void say_database_answer(const CartResult& result);

// For `wrenlo doctor`: reads the whole database and counts its entries (its
// <rom> elements), keeping none of them. False, with *why filled (the
// system's reason, or the reader's with the line), when it cannot be opened
// or read.
bool count_dump_entries(const char* path, std::int64_t* entries, char* why, std::size_t why_size);
