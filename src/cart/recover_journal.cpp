/*
 * Lists, discards and applies the journal entries left by changes that were cut short. Applying
 * runs in a fixed order: the entries are listed, each is compared with the plugged cartridge by
 * reading it, the entry is then held open and its data checked, and only after that does the
 * cartridge change. An entry is removed once its change was completed and read back. A file-level
 * pointer to the entry being applied lets the failure cleanup name it. Damaged entries and those
 * of another cartridge are passed over without stopping the rest.
 */
#include "cart/recover_journal.h"

#include <cstring>
#include <string>
#include <vector>

#include "cart/backup_memory.h"
#include "cart/change_journal.h"
#include "cart/flash_rom.h"
#include "cart/journal_binding.h"
#include "cart/journal_entry.h"
#include "platform/platform.h"
#include "run/messages.h"
#include "run/progress.h"
#include "run/run_exit.h"
#include "run/run_failure.h"
#include "run/transfer_stage.h"

namespace {

// What recover does with a valid entry.
std::string what_recover_does(const JournalEntry& entry) {
  // Tested before the kind: once an undo has begun, both forms of the command finish it, so the
  // new save must not be offered any more.
  if (entry.undoing) {
    return "wrenlo recover --undo " + entry.id + " (or wrenlo recover) finishes putting the old save back";
  }
  if (entry.kind == JournalKind::save_write) {
    return "wrenlo recover writes the new save; wrenlo recover --undo " + entry.id + " puts the old one back";
  }
  return "wrenlo recover writes the blocks as the write was to leave them";
}

// The id is what remains between the 6 characters of "entry-" and the 8 of ".journal"; sizeof
// counts the closing null, hence the - 1. A 38-character entry name gives substr(6, 24). A name of
// 14 characters or fewer comes back whole, which keeps the subtraction from wrapping.
std::string id_of(const std::string& name) {
  constexpr std::size_t prefix = sizeof "entry-" - 1;
  constexpr std::size_t suffix = sizeof ".journal" - 1;
  return name.size() > prefix + suffix ? name.substr(prefix, name.size() - prefix - suffix) : name;
}

// The chunk callback for read_rom: context is the start of the destination, which must have room
// for the whole read because each chunk lands at its own offset.
void copy_read(const std::uint8_t* chunk, std::int32_t size, std::int32_t offset, void* context) {
  std::memcpy(static_cast<std::uint8_t*>(context) + offset, chunk, static_cast<std::size_t>(size));
}

// Reads `length` bytes at `at` of the entry's device.
void read_device(const CartInfo& info, const JournalEntry& entry, std::int64_t at, std::uint32_t length,
                 std::uint8_t* into) {
  if (entry.kind == JournalKind::erase_write) {
    read_rom(static_cast<std::int32_t>(at), static_cast<std::int32_t>(length), copy_read, into);
    return;
  }
  // The save is read in steps of backup_block_size: a length of 0x300 with steps of 0x100 makes
  // three reads, at offsets 0, 0x100 and 0x200.
  for (std::uint32_t done = 0; done < length; done += static_cast<std::uint32_t>(info.backup_block_size)) {
    read_save_block(info, at + done, into + done);
  }
}

// Whether the entry belongs to this cartridge: its identity and each block
// of its range, read from the cartridge.
BindingVerdict binding_of(const CartInfo& info, const JournalEntry& entry) {
  // The identity bytes are chosen from the entry's kind and range, so that the header compared
  // below is taken by the entry's own terms. A length of 0 means there are none to read.
  const IdentityBytes identity = identity_bytes_for(entry.kind, info.rom_size, static_cast<std::int64_t>(entry.start),
                                                    static_cast<std::int64_t>(entry.length));
  std::vector<std::uint8_t> identity_bytes(identity.length);
  if (identity.length > 0) read_rom(static_cast<std::int32_t>(identity.at), static_cast<std::int32_t>(identity.length), copy_read, identity_bytes.data());
  const CartridgeIdentity plugged = cartridge_identity(info, identity_bytes);
  std::vector<BlockLook> looks;
  // The range is read only when every identity field matches. Otherwise looks stays empty, and
  // check_binding gives its verdict without the long read.
  if (plugged.rom_size == entry.cartridge.rom_size && plugged.rom_type == entry.cartridge.rom_type &&
      plugged.backup_type == entry.cartridge.backup_type && plugged.cart_variant == entry.cartridge.cart_variant &&
      plugged.header == entry.cartridge.header) {
    std::vector<std::uint8_t> read(entry.block_size);
    std::vector<std::uint8_t> old_bytes(entry.has_old_data ? entry.block_size : 0);
    std::vector<std::uint8_t> new_bytes(entry.has_new_data ? entry.block_size : 0);
    progress_start("read", static_cast<std::int64_t>(entry.length));
    begin_stage(Stage::comparing, entry.kind == JournalKind::save_write ? Device::save : Device::rom,
                static_cast<std::int64_t>(entry.start), static_cast<std::int64_t>(entry.length));
    for (std::uint32_t index = 0; index < entry.block_count; ++index) {
      // The last block may be short: a length of 0x2800 in blocks of 0x1000 gives 0x1000, 0x1000
      // and 0x800. The buffers are sized for a full block and reused.
      const std::uint32_t bytes = journal_block_bytes(entry, index);
      read_device(info, entry, static_cast<std::int64_t>(entry.start) + static_cast<std::int64_t>(index) * entry.block_size,
                  bytes, read.data());
      stage_moved('R', bytes);
      // Only a block in progress (of the change or of its undo) needs the
      // entry's bytes, to tell a write cut part way.
      const bool in_progress = entry.in_progress == static_cast<std::int64_t>(index) ||
                               entry.undo_in_progress == static_cast<std::int64_t>(index);
      // A failed read is not fatal here: the block is then judged with a null pointer in place of
      // those bytes, and apply_entry checks all the data again before it writes.
      std::string why;
      const bool have_old = in_progress && entry.has_old_data && read_journal_block(entry, false, index, old_bytes.data(), &why);
      const bool have_new = in_progress && entry.has_new_data && read_journal_block(entry, true, index, new_bytes.data(), &why);
      looks.push_back(look_at_block(read.data(), bytes, entry.old_blocks[index], entry.new_blocks[index],
                                    have_old ? old_bytes.data() : nullptr, have_new ? new_bytes.data() : nullptr));
    }
    start_new_line();
  }
  return check_binding(entry, plugged, looks);
}

// Points into the caller's list of entries, since the cleanup callback takes no arguments.
const JournalEntry* applying = nullptr;  // a failure names it: it waits still

void name_applying_entry() {
  if (applying != nullptr) say_entry_waits(*applying);
}

// Applies one entry that belongs; ends the run on a failure (the entry stays).
void apply_entry(const CartInfo& info, JournalEntry& entry, bool undo, CartResult& result) {
  // Set before the first step that can fail, so that every failure from here on tells the user the
  // entry still waits.
  applying = &entry;
  set_failure_cleanup(name_applying_entry);
  std::string why;
  // Held open from here on: its checks, its reads and its progress records.
  if (!hold_journal_progress(entry, &why)) {
    say("Error: journal entry %s cannot be opened (%s); it was not applied.\n", entry.id.c_str(), why.c_str());
    fail_run(RunFailure::file);
  }
  // All the data is checked before the first write; a damaged block found halfway would leave the
  // range partly changed.
  if (!check_journal_data(entry, &why)) {
    say("Error: the data of journal entry %s is damaged (%s); it was not applied.\n", entry.id.c_str(), why.c_str());
    fail_run(RunFailure::file);
  }
  if (entry.undoing) {
    // The user chose to undo this sw: finishing the undo is what the cut
    // run was asked to do, and leaves the save one whole known state.
    say("Entry %s: finishing the undo that was cut short, putting back the save as it was before the sw, 0x%llX "
        "bytes at 0x%llX (%u of %u blocks were put back).\n",
        entry.id.c_str(), static_cast<unsigned long long>(entry.length), static_cast<unsigned long long>(entry.start),
        journal_blocks_done(entry, true), entry.block_count);
    finish_save_entry(info, entry, true, result);
  } else if (undo) {
    say("Entry %s: putting back the save as it was before the sw, 0x%llX bytes at 0x%llX.\n", entry.id.c_str(),
        static_cast<unsigned long long>(entry.length), static_cast<unsigned long long>(entry.start));
    finish_save_entry(info, entry, true, result);
  } else if (entry.kind == JournalKind::save_write) {
    say("Entry %s: writing the new save of the sw, 0x%llX bytes at 0x%llX.\n", entry.id.c_str(),
        static_cast<unsigned long long>(entry.length), static_cast<unsigned long long>(entry.start));
    finish_save_entry(info, entry, false, result);
  } else {
    // Looks for the first unfinished block: finished blocks {yes, yes, no, yes} give 2, so with a
    // start of 0x40000 and blocks of 0x20000 the message begins at 0x80000.
    std::uint32_t first = 0;
    while (first < entry.block_count && entry.finished[first]) ++first;
    say("Entry %s: writing the erase blocks of the fw --erase from 0x%llX to 0x%llX as it was to leave them.\n",
        entry.id.c_str(), static_cast<unsigned long long>(entry.start + static_cast<std::uint64_t>(first) * entry.block_size),
        static_cast<unsigned long long>(entry.start + entry.length));
    finish_erase_entry(entry, first, result);
  }
  // Without a read-back nothing shows that the writes took, so the entry has to stay. The caller
  // still counts it as applied.
  if (result.verify == VerifyResult::skipped) {
    say("Entry %s is kept: nothing was read back (--no-verify).\n", entry.id.c_str());
    return;
  }
  // The change is complete here, so the cleanup is taken away first: a failed removal must not
  // report the entry as still waiting to be applied.
  set_failure_cleanup(nullptr);
  applying = nullptr;
  if (!remove_finished_entry(entry, &why)) {
    say("Error: the finished entry %s cannot be removed (%s).\n", entry.id.c_str(), why.c_str());
    fail_run(RunFailure::file);
  }
  say("Entry %s is done and removed from the journal.\n", entry.id.c_str());
}

}  // namespace

// A null state directory is treated like an empty journal.
void list_waiting_entries() {
  const char* state = trusted_state_directory();
  const std::vector<ListedEntry> listed = state != nullptr ? list_journal_entries(state) : std::vector<ListedEntry>{};
  report_waiting_entries(listed);
  if (listed.empty()) {
    say("The journal holds no entry: nothing waits to be recovered.\n");
    return;
  }
  for (const ListedEntry& one : listed) {
    if (one.valid) {
      say("Entry %s: the %s; %s.\n", one.entry.id.c_str(), entry_summary(one.entry).c_str(),
          what_recover_does(one.entry).c_str());
    } else {
      // The id comes from the file name, because a damaged entry's own fields cannot be relied on.
      say("Entry %s is damaged (%s) and is never applied; wrenlo recover --discard %s moves it aside.\n",
          id_of(one.name).c_str(), one.why.c_str(), id_of(one.name).c_str());
    }
  }
}

// Finds the entry by its file name, so a damaged one can be discarded too. Returns true only when
// it was moved; otherwise the failure is noted for the run.
bool discard_waiting_entry(const char* id) {
  const char* state = trusted_state_directory();
  if (state != nullptr) {
    for (const ListedEntry& one : list_journal_entries(state)) {
      if (id_of(one.name) != id) continue;
      JournalEntry entry = one.entry;
      // The id and path are filled in from the name found, as an entry that failed its checks may
      // lack them.
      entry.id = id;
      entry.path = journal_directory(state) + path_separator() + one.name;
      std::string why;
      if (!discard_journal_entry(state, entry, &why)) {
        say("Error: entry %s cannot be discarded (%s).\n", id, why.c_str());
        note_run_failure(RunFailure::file);
        return false;
      }
      say("Entry %s was discarded: it is kept, never applied, in %s.\n", id, discarded_directory(state).c_str());
      return true;
    }
  }
  say("The journal holds no entry %s: wrenlo recover --list names those it holds.\n", id);
  note_run_failure(RunFailure::refused);
  return false;
}

// A null undo_id applies every entry that belongs; otherwise only the named one is undone. Returns
// 0 when nothing was refused, an empty journal included, and -1 otherwise.
int recover_entries(const CartInfo& info, const char* undo_id, CartResult& result) {
  const char* state = trusted_state_directory();
  std::vector<ListedEntry> listed = state != nullptr ? list_journal_entries(state) : std::vector<ListedEntry>{};
  report_waiting_entries(listed);
  int applied = 0;
  int refused = 0;
  bool found = false;
  // Oldest first: the list is newest first.
  for (auto one = listed.rbegin(); one != listed.rend(); ++one) {
    if (undo_id != nullptr && id_of(one->name) != undo_id) continue;
    found = true;
    if (!one->valid) {
      say("Entry %s is damaged (%s); it was not applied.\n", id_of(one->name).c_str(), one->why.c_str());
      ++refused;
      continue;
    }
    JournalEntry& entry = one->entry;
    if (undo_id != nullptr && entry.kind != JournalKind::save_write) {
      say("Entry %s is an fw --erase: only an sw can be undone; wrenlo recover finishes it.\n", entry.id.c_str());
      note_run_failure(RunFailure::refused);
      return -1;
    }
    at_safe_point();
    // Judged anew for each entry just before applying it, since an older entry applied in this
    // same loop may have changed the blocks this one covers.
    const BindingVerdict verdict = binding_of(info, entry);
    if (!verdict.belongs) {
      say("Entry %s (the %s) does not belong to this cartridge: %s; it was left as it is.\n", entry.id.c_str(),
          entry_summary(entry).c_str(), verdict.reason.c_str());
      ++refused;
      continue;
    }
    apply_entry(info, entry, undo_id != nullptr, result);
    ++applied;
  }
  if (undo_id != nullptr && !found) {
    say("The journal holds no entry %s: wrenlo recover --list names those it holds.\n", undo_id);
    note_run_failure(RunFailure::refused);
    return -1;
  }
  if (applied == 0 && refused == 0) say("The journal holds no entry: nothing waits to be recovered.\n");
  // One refusal is enough for -1, even if others succeeded: with one entry applied, one damaged
  // and one of another cartridge, refused is 2, and the applied one stays done.
  if (refused > 0) {
    note_run_failure(RunFailure::refused);
    return -1;
  }
  return 0;
}
