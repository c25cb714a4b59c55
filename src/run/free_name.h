// A new file's name in a folder, never one a file has: "NAME.EXT", else
// "NAME (2).EXT", "NAME (3).EXT" ... The file is put there by a move that
// never replaces (platform.h, place_new_file), so a file that another
// program makes under the name between the look and the move is kept: the
// move fails with EEXIST and the next name is tried.
#pragma once

#include <cstddef>

struct FreeName {
  const char* folder;     // ends with its separator; "" for the working directory
  const char* stem;       // "WRENLO_TEST-AWRE-v2"
  const char* extension;  // ".gba"; "" for none
  // A file that will go beside this one under the same stem (the report of
  // a dump, ".txt"): a name is taken only where that one is free too, so
  // both share their number. nullptr: none.
  const char* partner_extension;
};

// The path of the `n`th name (n >= 1) into `path`; false when it does not
// fit in `room` bytes.
bool free_name_candidate(const FreeName& name, int n, char* path, std::size_t room);

// The stem of the `n`th name: `stem`, or "stem (n)".
void free_name_stem(const FreeName& name, int n, char* stem, std::size_t room);

// Moves `temp_name` to the first free name, with `move` (place_new_file; a
// test's own, to make a name in between). Returns the number of the name
// taken (1 for "NAME.EXT"), its path in `chosen`; 0 with errno set when
// none could be taken (the temporary file is still there and `chosen`
// holds the last name tried).
int move_to_free_name(const char* temp_name, const FreeName& name, bool (*move)(const char* from, const char* to),
                      char* chosen, std::size_t room);
