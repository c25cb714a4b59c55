// The copy of the save that `sw` keeps before it writes: in the state
// directory's saves/ folder, the bytes as a plain save image named by the
// time and their CRC32 (save-YYYYMMDD-HHMMSS-CRC32.sav), and beside it its
// record (cart/save_copy_record.h: where the bytes belong and on which
// cartridge). Both are on the disk before the first block is written, the
// record last, so a copy with a record is whole. A copy kept already (same
// bytes, same place, same cartridge) is not kept twice; nothing here ever
// deletes a copy.
//
// `sw` given such a copy puts it back where its record says, on that
// cartridge only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "run/cart_result.h"

// Keeps `size` bytes of the save with their record and says where, and
// which command puts them back: the user's own copy (the journal's entry is
// what finishes or undoes the write). Ends the run, refusing the write,
// when they cannot be kept.
void keep_save_backup(const std::uint8_t* bytes, std::size_t size, const SaveCopyRecord& record);

// The same in the saves folder of `state_directory`; through the journal's
// file calls (cart/journal_entry.h), so a test sees the order they are made in.
void keep_save_copy(const char* state_directory, const std::uint8_t* bytes, std::size_t size,
                    const SaveCopyRecord& record);

// Whether `path` names a save copy: a save-*.sav directly in the saves
// folder of the state directory. Its record is then read and its bytes
// checked against it; a copy with no record, a damaged record or other
// bytes than its record's ends the run, refused, with nothing written.
bool save_copy_given(const char* path, SaveCopyRecord* record);

// "wrenlo sw PATH": the command that puts a copy back, PATH one word of the
// platform's shell.
std::string save_restore_command(const std::string& copy_path);

// The copies kept in the state directory, newest first, each with its
// record as read_save_record and copy_matches_record find it.
struct ListedCopy {
  std::string name;
  std::string path;
  bool has_record = false;  // a record is there (maybe damaged)
  bool valid = false;       // a record, whole, and the bytes it names
  SaveCopyRecord record;    // when valid
  std::string why;          // when not
};
std::vector<ListedCopy> list_save_copies(const char* state_directory);
