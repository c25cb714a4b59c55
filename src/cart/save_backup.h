// The copy of the save that `sw` keeps before it writes: in the state
// directory's saves/ folder, named by the time and the CRC32 of its
// content, on the disk before the first block is written. A content kept
// already is not kept twice; nothing here ever deletes a copy.
#pragma once

#include <cstddef>
#include <cstdint>

// Keeps `size` bytes, the save from offset `start` on, and says where. Ends
// the run, refusing the write, when they cannot be kept. From here on a
// failed or interrupted run names the copy and the command that puts it
// back.
void keep_save_backup(const std::uint8_t* bytes, std::size_t size, std::int32_t start);
