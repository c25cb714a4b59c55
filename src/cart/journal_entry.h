// The cartridge journal's store: one entry per change to a cartridge that
// could leave it neither as it was nor as asked (`fw --erase`, `sw`),
// written whole before the first change and bound to the cartridge and the
// range it covers. docs/journal.md gives the layout and when an entry is
// trusted.
//
// Entries live in the journal folder of the state directory, each named
// entry-YYYYMMDD-HHMMSS-xxxxxxxx.journal (the time it was made, UTC, and
// eight hex digits of its own); discarded ones are moved, never deleted, to
// a folder of their own beside it. An entry's data is read and written one
// block at a time: it may be as large as the ROM (32 MiB) twice over.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/journal_files.h"

enum class JournalKind : std::uint32_t {
  erase_write = 1,  // fw --erase: the erase blocks a write covers
  save_write = 2,   // sw: the save memory's blocks a write covers
};

// "fw --erase", "sw".
const char* journal_kind_name(JournalKind kind);

using Fingerprint = std::array<std::uint8_t, 32>;  // SHA-256

// What the run identified of the cartridge the entry belongs to.
struct CartridgeIdentity {
  std::uint32_t rom_size = 0;
  std::uint32_t rom_type = 0;  // the flash chip's identification
  std::uint32_t backup_type = 0;
  std::uint32_t cart_variant = 0;
  // The ROM header's bytes when they lie outside the range (so the range's
  // blocks alone may not tell two cartridges apart); empty otherwise. At
  // most JOURNAL_HEADER_MAX bytes.
  std::vector<std::uint8_t> header;
};
constexpr std::size_t JOURNAL_HEADER_MAX = 256;

struct JournalEntry {
  std::string id;    // YYYYMMDD-HHMMSS-xxxxxxxx, as in the name
  std::string path;  // where it was read or written
  JournalKind kind = JournalKind::erase_write;
  std::uint64_t created_ns = 0;  // since 1970, UTC
  CartridgeIdentity cartridge;
  // The range the blocks cover: block i is [start + i * block_size, ...),
  // the last one ending at start + length.
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  std::uint32_t block_size = 0;
  std::uint32_t block_count = 0;
  bool has_old_data = false;  // each block as it was: what undoes the change
  bool has_new_data = false;  // each block as it must become: what finishes it
  std::vector<Fingerprint> old_blocks;
  std::vector<Fingerprint> new_blocks;
  // Progress: finished blocks, and the block begun and not finished (-1:
  // none). A stop at any moment leaves these as far as the disk holds them.
  std::vector<bool> finished;
  std::int64_t in_progress = -1;
  // An undo (recover --undo of an sw) begun: the blocks put back as they
  // were, and the one being put back (-1: none). Once an undo has begun the
  // change's own progress stands where it was: it says what the blocks not
  // yet put back hold.
  bool undoing = false;
  std::vector<bool> undone;
  std::int64_t undo_in_progress = -1;
  // Filled by the store.
  std::uint32_t layout = 0;  // the layout version it was written in
  Fingerprint checksum{};
  std::uint64_t progress_at = 0;
};

// The bytes of block `index`: block_size, or less for the last.
std::uint32_t journal_block_bytes(const JournalEntry& entry, std::uint32_t index);

// The fingerprint of a block's bytes.
Fingerprint fingerprint_of(const std::uint8_t* bytes, std::size_t size);

// The journal's folders in the state directory.
std::string journal_directory(const char* state_directory);
std::string discarded_directory(const char* state_directory);

// The calls the store makes to put entries on the disk; nullptr puts the
// platform's back (tests record them).
void use_journal_calls(const JournalFileCalls* calls);
// The calls in use; the save copies of sw are put on the disk through them too.
const JournalFileCalls& journal_calls();

// ---- Writing an entry: whole or not at all ----

struct JournalDraft {
  JournalEntry entry;
  std::string temp_path;
  std::FILE* file = nullptr;
  std::vector<bool> added;
};

// Makes the journal folder (the user's own, or refused) and a temporary
// file in it for `entry` (its kind, cartridge, range, block size and count,
// which data it keeps; the id and time are given here). False, with why.
bool start_journal_entry(const char* state_directory, const JournalEntry& entry, JournalDraft* draft,
                         std::string* why);

// Block `index` as it is (old) and as it must become (new), each
// journal_block_bytes long; either may be nullptr where the entry keeps no
// such data, and its fingerprint is then `old_print` / `new_print`.
bool add_journal_block(JournalDraft* draft, std::uint32_t index, const std::uint8_t* old_bytes,
                       const std::uint8_t* new_bytes, const Fingerprint* old_print, const Fingerprint* new_print,
                       std::string* why);

// Every block added: the fingerprints and the checksum are written, the
// file synced, given its name and the folder synced. Only then is
// draft->entry an entry (its path set). False, with nothing left, and why.
bool seal_journal_entry(JournalDraft* draft, std::string* why);

// Removes an unsealed draft's temporary file.
void drop_journal_draft(JournalDraft* draft);

// ---- Progress, synced block by block ----

// While a run records an entry's progress, the entry stays open for its
// records and the reads of its blocks (one file for the run, nothing
// opened or allocated per block); without it each opens the entry itself. Removing or discarding
// the entry closes it first.
bool hold_journal_progress(const JournalEntry& entry, std::string* why);
void release_journal_progress();

bool note_block_begun(JournalEntry* entry, std::uint32_t index, std::string* why);
bool note_block_finished(JournalEntry* entry, std::uint32_t index, std::string* why);

// The same for an undo: block `index` put back as it was (the entry must
// keep the old data). After the first, no record of the change's own
// progress is taken.
bool note_undo_begun(JournalEntry* entry, std::uint32_t index, std::string* why);
bool note_undo_finished(JournalEntry* entry, std::uint32_t index, std::string* why);

// The blocks finished (or, undone == true, put back by the undo).
std::uint32_t journal_blocks_done(const JournalEntry& entry, bool undone);

// ---- Reading ----

// The entry of that exact name in the journal folder, checked whole: the
// name, the owner, the layout, the checksum, the size, the progress. A
// damaged, cut short or edited entry is refused with why; never trusted.
bool read_journal_entry(const char* state_directory, const char* name, JournalEntry* entry, std::string* why);

// A path given by the user: only an entry's exact name, directly in the
// journal folder, is one.
bool journal_entry_at(const char* state_directory, const char* path, JournalEntry* entry, std::string* why);

// Block `index` of the old (intended == false) or new data into `buffer`
// (journal_block_bytes long), checked against its fingerprint.
bool read_journal_block(const JournalEntry& entry, bool intended, std::uint32_t index, std::uint8_t* buffer,
                        std::string* why);

// Every block of the entry's data against its fingerprint, one at a time.
bool check_journal_data(const JournalEntry& entry, std::string* why);

struct ListedEntry {
  std::string name;
  bool valid = false;
  JournalEntry entry;  // when valid
  std::string why;     // when not
};

// Every name in the journal folder that looks like an entry, newest first,
// each read as read_journal_entry reads it.
std::vector<ListedEntry> list_journal_entries(const char* state_directory);

// Removes an entry whose change is complete, and syncs its folder; false,
// with why, when the folder cannot be synced.
bool remove_journal_entry(const JournalEntry& entry, std::string* why);

// Moves the entry to the discarded folder (never deleted); both folders
// synced.
bool discard_journal_entry(const char* state_directory, const JournalEntry& entry, std::string* why);
