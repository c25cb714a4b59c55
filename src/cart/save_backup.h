// The copy of the save that `sw` keeps before it writes: in the state
// directory's saves/ folder, named by the time and the CRC32 of its
// content, on the disk before the first block is written. A content kept
// already is not kept twice; nothing here ever deletes a copy.
#pragma once

#include <cstddef>
#include <cstdint>

// Keeps `size` bytes of the save and says where: the user's own copy (the
// journal's entry is what finishes or undoes the write). Ends the run,
// refusing the write, when they cannot be kept.
void keep_save_backup(const std::uint8_t* bytes, std::size_t size);
