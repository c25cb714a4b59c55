// The dump database's index, kept between runs in the cache directory
// (platform/cache_files.h), one file per database named from a hash of its
// absolute path: what a reading of the whole XML keeps (dump_reading.h),
// bound to the database by its size, modification time, device and file
// number, and closed by a CRC32 of the index itself. It only narrows the
// search: the entries it points to are read from the XML and checked after
// the dump, and a mismatch there reads the whole file.
#pragma once

#include <cstdio>
#include <vector>

#include "cart/database/dump_reading.h"

// Fills `reading` from the index of `database` (open; `path` its name as
// given) when there is one that is current, whole and the user's own.
// False otherwise, `reading` then empty: the XML is to be read. The whole
// index is checked, but its candidates are not held: the index stays open,
// and read_indexed_candidates reads them again after the dump, keeping only
// those asked for, so memory does not grow with the database.
bool load_dump_index(std::FILE* database, const char* path, DumpReading* reading);

// The candidates of the index loaded above, in the file's order, those for
// which `wanted` says so appended to `hits`. False when they cannot be read
// as they were checked (then the XML is read through).
bool read_indexed_candidates(bool (*wanted)(const DumpCandidate& candidate, void* context), void* context,
                             std::vector<DumpCandidate>* hits);

// Closes the index loaded above, if any.
void close_dump_index();

// Where save_dump_index will bind the index: the database's facts taken
// before its reading, so a change while it is read makes the index stale.
void note_database_facts(std::FILE* database, const char* path);

// Keeps `reading` for the next run, written whole under a temporary name
// and renamed into place; when it cannot be written nothing is kept and
// the run goes on.
void save_dump_index(const DumpReading& reading);
