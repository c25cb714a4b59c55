// A database of known-good dumps in the Logiqx XML format that preservation
// projects publish (<game name=...><rom size=... crc=... sha1=.../></game>),
// named by --dat or WRENLO_DAT, against which a whole-ROM dump is matched.
// Read through the build's XML reader, expat or on Windows XmlLite
// (cart/database/); a build with neither has no such option and these do
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>

// Whether this build can read a dump database at all.
bool dump_database_available();

// "expat 2.5.0" or "XmlLite" for --version; nullptr when the build has no
// XML library.
const char* dump_database_library_version();

// Opens the database before a whole-ROM dump starts, so a wrong name ends
// the run before anything is read ("Can't open %s file.", cause file).
void open_dump_database(const char* path);

// Looks up the dump just made, streaming through the database opened
// above, prints the one database line and records the result in the run
// report: the matching entry (same size and hashes), none, or an entry of
// the same size whose hashes differ. A database that cannot be read ends the
// run (cause file); the dump itself is already in place by then.
void match_dump_database(std::int64_t size, const char* crc32, const char* sha1);

// For `wrenlo doctor`: reads the whole database and counts its entries (its
// <rom> elements), keeping none of them. False, with *why filled (the
// system's reason, or the reader's with the line), when it cannot be opened
// or read.
bool count_dump_entries(const char* path, std::int64_t* entries, char* why, std::size_t why_size);
