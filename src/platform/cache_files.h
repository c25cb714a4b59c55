// Files the tool keeps only to save work, which it may throw away and make
// again at any time (the dump database's index): where they live, and the
// facts of a file that say whether what was kept of it is still current.
// One implementation per platform, beside the others.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// $XDG_CACHE_HOME/wrenlo, else ~/.cache/wrenlo; on Windows
// %LOCALAPPDATA%\wrenlo\cache. nullptr when the settings name no place.
// Nothing is created here.
const char* cache_directory();

// What binds a kept index to the file it was made of: any change of the
// file's content moves its size or modification time, and a file put in its
// place has another number.
struct FileFacts {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // since the epoch
  std::uint64_t device = 0;
  std::uint64_t file_number = 0;  // the inode
};

// The facts of an open file and its name made absolute (the cache file's
// name is made from it). False where they cannot be had: then nothing is
// kept. The Windows build keeps no index (its XML reader gives no offsets,
// and the index is of use only with them).
bool cacheable_file_facts(std::FILE* file, const char* name, FileFacts* facts, std::string* absolute);

// Moves a finished temporary file over `target` in one step. False, with
// errno set, when it could not.
bool move_into_place(const char* temporary, const char* target);
