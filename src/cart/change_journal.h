// A run's own entry in the cartridge journal (cart/journal_entry.h): the
// entry of an `fw --erase` or an `sw`, written whole before the first
// change, its progress recorded as each block is finished (through the
// stage hook), and removed once the change is complete and verified. Until
// then every way the run ends names the entry and `wrenlo recover`.
//
// Also what every cartridge command asks of the journal: the entries
// waiting (said first), and whether a write would touch a waiting entry's
// range (refused).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cart/cart_info.h"
#include "cart/journal_entry.h"
#include "run/cart_result.h"

// The bytes outside a range that identify the cartridge beside the range's
// own blocks: the ROM header, or, when the range covers it, the same number
// of bytes just past the range. `length` 0 and the offset -1: none (a ROM
// filled by the range, or no ROM).
struct IdentityBytes {
  std::int64_t at = -1;
  std::uint32_t length = 0;
};
IdentityBytes identity_bytes_for(JournalKind kind, std::int32_t rom_size, std::int64_t start, std::int64_t length);

// What the run identified, with the identity bytes read.
CartridgeIdentity cartridge_identity(const CartInfo& info, const std::vector<std::uint8_t>& identity_bytes);

// Where the journal's facts of this run go for the report: the entry it
// wrote, the entries waiting, the save copy kept (the run sequence's
// result; nullptr: nowhere).
void journal_reports_into(CartResult* result);

// The save copy this run kept or found, with its record, for the report.
void note_save_copy(const char* path, const SaveCopyRecord& record);

// Starts this run's entry of `kind` over [start, start + length) in blocks of
// `block` bytes; ends the run (RunFailure::file, "nothing was changed") when
// it cannot be made.
void start_change_entry(JournalKind kind, const CartridgeIdentity& cartridge, std::int64_t start,
                        std::int64_t length, std::uint32_t block, bool keep_old, bool keep_new);

// Block `index`, as in add_journal_block.
void add_change_block(std::uint32_t index, const std::uint8_t* old_bytes, const std::uint8_t* new_bytes,
                      const Fingerprint* old_print, const Fingerprint* new_print);

// Every block added: the entry is sealed and on the disk. From here on a
// failed run names it and `wrenlo recover`; a run stopped before
// change_begins() removes it (nothing was changed). `step`: as in
// follow_entry.
void seal_change_entry(std::int64_t step);

// The entry of this run, once sealed.
JournalEntry& change_entry();

// Follows an entry (this run's, or the one `recover` finishes or undoes)
// through the stage hook, from block `first` on: each block is recorded
// finished (with `undo`: put back) as the stage passes its end, and the
// next begun. `step` is the bytes one stage step moves where its account
// counts fewer (the save's blocks); 0 for the account's own count.
void follow_entry(JournalEntry* entry, std::uint32_t first, std::int64_t step, bool undo);

// A change to the cartridge is about to be sent (the first one counts).
void change_begins();

// The change is complete and verified: the entry is removed.
void finish_change_entry();

// Removes a finished entry and syncs its folder; false, with why.
bool remove_finished_entry(const JournalEntry& entry, std::string* why);

// The failure account of an entry: what it holds and the command.
void say_entry_waits(const JournalEntry& entry);

// The entry as the --json report shows it.
struct JournalNote;
JournalNote journal_note(const JournalEntry& entry);
// The entries waiting, newest first, into the report.
void report_waiting_entries(const std::vector<ListedEntry>& listed);

// "fw --erase of 0x6000 bytes at 0x0 of the ROM, 1 of 3 blocks finished".
std::string entry_summary(const JournalEntry& entry);

// The state directory, when it is the user's own; otherwise nullptr, and
// (when there is one) a line that says why nothing there is trusted.
const char* trusted_state_directory();

// At the start of a cartridge command: one line when entries wait.
void note_waiting_entries();

// Refuses (before anything is changed) a write over any part of a waiting
// entry's range of the same device, on a cartridge of its model.
void refuse_over_waiting_entry(const CartInfo& info, bool save, std::int64_t start, std::int64_t length, const char* command);
