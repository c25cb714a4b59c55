// The file calls of the cartridge journal's store, as one table: the store
// makes every call that puts an entry on the disk through it, so a test can
// put a recording table in its place (use_journal_calls) and see the order (the entry and its
// folder synced before the entry is reported written). One implementation
// per platform, beside the others; create_private_file, sync_file,
// sync_directory and move_without_replacing are those of platform.h.
#pragma once

#include <cstdio>

struct JournalFileCalls {
  std::FILE* (*create_file)(const char* path);     // new, owner only, for writing and reading
  std::FILE* (*open_existing)(const char* path);   // for reading and writing, never created
  bool (*sync_file)(std::FILE* file);
  bool (*sync_directory)(const char* path);
  // Gives `from` the name `to` in one step, never over a file of that name
  // (EEXIST then). Both in one folder, or in two of one file system.
  bool (*move_file)(const char* from, const char* to);
  void (*remove_file)(const char* path);
};

// The platform's own calls.
const JournalFileCalls& platform_journal_calls();
