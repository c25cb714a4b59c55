/*
 * Records a cartridge change in the journal before it is sent, tracks its progress block by block,
 * and words the account of entries that wait to be finished. A new change goes through
 * start_change_entry, add_change_block for its blocks and seal_change_entry, then change_begins
 * before data is sent and finish_change_entry at the end. Sealing passes the entry to
 * follow_entry, which also takes up an existing entry for recovery; from there on_stage_step turns
 * transfer steps into progress records. File-level state holds one draft and one followed entry at
 * a time, and the failure cleanup is exchanged as the draft becomes a sealed entry.
 */
#include "cart/change_journal.h"

#include <csignal>
#include <cstdio>

#include "link/loader_commands.h"
#include "link/protocol_sizes.h"
#include "platform/platform.h"
#include "platform/private_files.h"
#include "run/interruption.h"
#include "run/messages.h"
#include "run/run_exit.h"
#include "run/run_failure.h"
#include "run/stop_line.h"
#include "run/transfer_stage.h"

namespace {

// Where the report's journal facts go; `spare` when nothing takes them.
CartResult* reported = nullptr;
CartResult spare;
// Callers can fill in report facts without testing for a report; until journal_reports_into names
// a result, they land in `spare`.
CartResult& account() { return reported != nullptr ? *reported : spare; }

// Stays at file level because `followed` points at its entry during a new change, and because the
// failure cleanups take no arguments.
JournalDraft draft;
JournalEntry* followed = nullptr;  // the entry the stage hook records progress in
bool following_undo = false;       // followed: its undo's progress, not the change's
std::uint32_t next_block = 0;      // followed: the block in progress
// Bytes that one step stands for; zero makes on_stage_step go by the stage's own count of moved
// bytes instead.
std::int64_t step_bytes = 0;
// Steps counted since follow_entry; steps of stages that on_stage_step ignores are not in it.
std::int64_t steps = 0;
bool changed = false;  // this run's entry: the first change was sent
char waiting_text[512];  // the followed entry's account, for a second interruption

#ifdef SIGPIPE
constexpr int SIGPIPE_NUMBER = SIGPIPE;
#else
constexpr int SIGPIPE_NUMBER = -1;  // no such signal: never the one that stopped the run
#endif

unsigned long long hex(std::int64_t value) { return static_cast<unsigned long long>(value); }

const char* device_of(const JournalEntry& entry) { return entry.kind == JournalKind::save_write ? "save" : "ROM"; }

// For failures up to and including the sealing of an entry, while this change has sent nothing
// yet; the message depends on that.
[[noreturn]] void cannot_record(const std::string& why) {
  start_new_line();
  say("Error: the change cannot be recorded in the journal (%s); nothing was changed.\n", why.c_str());
  fail_run(RunFailure::file);
}

// A progress record that cannot be written leaves the entry one record
// behind: still valid, and recover reads the blocks before it trusts it.
void record_or_stop(bool written, const std::string& why) {
  // `why` is a reference, so the text that the note_ call in the first argument writes is seen
  // here whichever argument is evaluated first.
  if (written) return;
  start_new_line();
  say("Error: the journal's progress cannot be recorded (%s); the run stops here.\n", why.c_str());
  fail_run(RunFailure::file);
}

// Device address just past a block. The last block may be short, so its own byte count is added
// rather than block_size, and the product is formed in 64 bits.
std::int64_t block_end(const JournalEntry& entry, std::uint32_t index) {
  return static_cast<std::int64_t>(entry.start) + static_cast<std::int64_t>(index) * entry.block_size +
         journal_block_bytes(entry, index);
}

void on_stage_step(const StageAccount& account) {
  if (followed == nullptr) return;
  // The hook is still set while an sw is read back, so steps of other stages must leave before
  // `steps` is incremented; otherwise verifying would count as writing.
  if (account.stage != Stage::rewriting && account.stage != Stage::writing) return;
  // Counting whole steps matters for a last block that the file fills only in part. With save
  // blocks of 0x1000, an sw of 0x1010 bytes reports 0x1000 and then 0x10 moved, which stops short
  // of the range's end at 0x2000. Two steps of 0x1000 reach it, so the second block is recorded as
  // finished.
  const std::int64_t reached = step_bytes > 0 ? account.start + ++steps * step_bytes : account.start + account.moved;
  std::string why;
  // A loop, since one step can pass the end of more than one journal block. Conversely, with save
  // blocks of 0x80, a journal block of 0x1000 is finished only at the 32nd step.
  while (next_block < followed->block_count && reached >= block_end(*followed, next_block)) {
    record_or_stop(following_undo ? note_undo_finished(followed, next_block, &why)
                                  : note_block_finished(followed, next_block, &why),
                   why);
    ++next_block;
    // After the last block there is no next one to mark as begun; next_block then equals
    // block_count and later steps do nothing.
    if (next_block < followed->block_count) {
      record_or_stop(following_undo ? note_undo_begun(followed, next_block, &why)
                                    : note_block_begun(followed, next_block, &why),
                     why);
    }
  }
}

// What recover does with an entry, said where a run ends with it waiting.
void say_what_recover_does(const JournalEntry& entry, bool power_cycle, char* into, std::size_t size) {
  // Tested before the kind: an sw entry being undone is still a save_write, and the next branch
  // would promise the new save.
  if (entry.undoing) {
    std::snprintf(into, size, "%swrenlo recover --undo %s finishes putting the old save back (so does wrenlo recover).\n",
                  power_cycle ? "Power-cycle the handheld, then: " : "", entry.id.c_str());
  } else if (entry.kind == JournalKind::save_write) {
    std::snprintf(into, size,
                  "%swrenlo recover writes the new save; wrenlo recover --undo %s puts the old one back.\n",
                  power_cycle ? "Power-cycle the handheld, then: " : "", entry.id.c_str());
  } else {
    std::snprintf(into, size, "To finish the write, %srun: wrenlo recover\n",
                  power_cycle ? "power-cycle the handheld, then " : "");
  }
}

// The failure cleanup of this run's entry.
void name_entry() {
  // Runs when the run fails after sealing. The hook and waiting line go first, so that neither
  // refers to the entry while it is being removed or described.
  set_waiting_line(nullptr);
  set_stage_step_hook(nullptr);
  followed = nullptr;
  account().journal_entry = journal_note(draft.entry);
  // Nothing was sent, so the cartridge is as it was and the entry has nothing to recover. If it
  // cannot be removed, it is reported as waiting like one whose change had begun.
  if (!changed) {
    std::string why;
    if (remove_finished_entry(draft.entry, &why)) {
      account().journal_entry_waits = false;
      return;
    }
  }
  say_entry_waits(draft.entry);
}

}  // namespace

JournalNote journal_note(const JournalEntry& entry) {
  JournalNote note;
  note.id = entry.id;
  note.kind = journal_kind_name(entry.kind);
  note.device = entry.kind == JournalKind::save_write ? "save" : "rom";
  note.start = static_cast<std::int64_t>(entry.start);
  note.length = static_cast<std::int64_t>(entry.length);
  note.blocks = entry.block_count;
  // Both counts are filled in for either direction: blocks written by the change, and blocks put
  // back by its undo.
  note.finished = journal_blocks_done(entry, false);
  note.undoing = entry.undoing;
  note.undone = journal_blocks_done(entry, true);
  note.recover = entry.undoing ? "finishes the undo begun by recover --undo " + entry.id + ": puts the old save back"
                 : entry.kind == JournalKind::save_write
                     ? "writes the new save; recover --undo " + entry.id + " puts the old one back"
                     : "writes the blocks as the write was to leave them";
  return note;
}

void report_waiting_entries(const std::vector<ListedEntry>& listed) {
  // The list is replaced, not extended, so a second call does not repeat entries.
  account().journal_waiting.clear();
  for (const ListedEntry& one : listed) {
    JournalNote note;
    if (one.valid) {
      note = journal_note(one.entry);
    } else {
      // A damaged entry's fields cannot be relied on, so the note carries only its listed name and
      // the reason it was rejected.
      note.id = one.name;
      note.kind = "damaged";
      note.recover = "never applied: " + one.why;
    }
    account().journal_waiting.push_back(note);
  }
}

// Picks ROM bytes that the change itself leaves alone, so that they still match when it is half
// done. A save write, or a ROM write starting past the header, uses the header at 0. A ROM write
// of 0x20000 bytes at 0 uses the bytes from 0x20000 on, if a header's length still fits in the
// ROM. Otherwise, as when the whole ROM is written, the result is returned without a range being
// chosen.
IdentityBytes identity_bytes_for(JournalKind kind, std::int32_t rom_size, std::int64_t start, std::int64_t length) {
  IdentityBytes bytes;
  const std::int64_t header = ROM_HEADER_SIZE;
  if (rom_size < header) return bytes;
  if (kind == JournalKind::save_write || start >= header) {
    bytes.at = 0;
  } else if (start + length + header <= rom_size) {
    bytes.at = start + length;
  } else {
    return bytes;
  }
  bytes.length = static_cast<std::uint32_t>(header);
  return bytes;
}

CartridgeIdentity cartridge_identity(const CartInfo& info, const std::vector<std::uint8_t>& identity_bytes) {
  CartridgeIdentity identity;
  identity.rom_size = static_cast<std::uint32_t>(info.rom_size);
  identity.rom_type = info.rom_type;
  identity.backup_type = info.backup_type;
  identity.cart_variant = info.cart_variant;
  identity.header = identity_bytes;
  return identity;
}

void start_change_entry(JournalKind kind, const CartridgeIdentity& cartridge, std::int64_t start,
                        std::int64_t length, std::uint32_t block, bool keep_old, bool keep_new) {
  const char* state = state_directory();
  if (state == nullptr) cannot_record("there is no state directory: set XDG_STATE_HOME or HOME");
  JournalEntry entry;
  entry.kind = kind;
  entry.cartridge = cartridge;
  entry.start = static_cast<std::uint64_t>(start);
  entry.length = static_cast<std::uint64_t>(length);
  entry.block_size = block;
  // Rounds up, so a short last block counts: 0x2800 bytes in blocks of 0x1000 give 3. `block` must
  // not be zero.
  entry.block_count = static_cast<std::uint32_t>((length + block - 1) / block);
  entry.has_old_data = keep_old;
  entry.has_new_data = keep_new;
  // Cleared for each new entry; a value left from an earlier change would make name_entry keep an
  // entry whose change never began.
  changed = false;
  draft = JournalDraft{};
  std::string why;
  if (!start_journal_entry(state, entry, &draft, &why)) cannot_record(why);
  // Until sealing, a failed run discards the unfinished draft instead of leaving it in the
  // journal.
  set_failure_cleanup([] { drop_journal_draft(&draft); });
}

void add_change_block(std::uint32_t index, const std::uint8_t* old_bytes, const std::uint8_t* new_bytes,
                      const Fingerprint* old_print, const Fingerprint* new_print) {
  std::string why;
  if (!add_journal_block(&draft, index, old_bytes, new_bytes, old_print, new_print, &why)) {
    // The draft is dropped here and the cleanup cleared, so that the fail_run inside cannot_record
    // does not drop it a second time.
    drop_journal_draft(&draft);
    set_failure_cleanup(nullptr);
    cannot_record(why);
  }
}

void seal_change_entry(std::int64_t step) {
  std::string why;
  if (!seal_journal_entry(&draft, &why)) {
    set_failure_cleanup(nullptr);
    cannot_record(why);
  }
  // Replaced before follow_entry, which can itself end the run when progress cannot be recorded.
  // At that point `changed` is still false, so name_entry tries to remove the entry.
  set_failure_cleanup(name_entry);
  account().journal_entry = journal_note(draft.entry);
  account().journal_entry_waits = true;
  start_new_line();
  say("The change is recorded in the journal as entry %s; if the run is cut short, wrenlo recover finishes it.\n",
      draft.entry.id.c_str());
  follow_entry(&draft.entry, 0, step, false);
}

// Refers to the draft's own entry, whose contents the next start_change_entry replaces.
JournalEntry& change_entry() { return draft.entry; }

// `first` is the first block still to be done and `step` the bytes per transfer step. The entry
// must outlive the following, since only its address is kept and the progress records go through
// it.
void follow_entry(JournalEntry* entry, std::uint32_t first, std::int64_t step, bool undo) {
  followed = entry;
  following_undo = undo;
  next_block = first;
  step_bytes = step;
  steps = 0;
  set_stage_step_hook(on_stage_step);
  std::string why;
  record_or_stop(hold_journal_progress(*entry, &why), why);
  const std::int64_t begun = undo ? entry->undo_in_progress : entry->in_progress;
  // A resumed entry may already name this block as in progress; the record is written only when it
  // does not.
  if (first < entry->block_count && begun != static_cast<std::int64_t>(first)) {
    record_or_stop(undo ? note_undo_begun(entry, first, &why) : note_block_begun(entry, first, &why), why);
  }
  // The account a second interruption writes as the run is torn down.
  int head = 0;
  if (entry->kind == JournalKind::save_write) {
    head = std::snprintf(waiting_text, sizeof waiting_text,
                         "The journal keeps entry %s: the sw of 0x%llX bytes at 0x%llX of the save, %s.\n",
                         entry->id.c_str(), hex(static_cast<std::int64_t>(entry->length)),
                         hex(static_cast<std::int64_t>(entry->start)), entry->undoing ? "its undo cut short" : "cut short");
  } else {
    head = std::snprintf(waiting_text, sizeof waiting_text,
                         "The journal keeps entry %s: the fw --erase of 0x%llX bytes at 0x%llX of the ROM, cut short.\n",
                         entry->id.c_str(), hex(static_cast<std::int64_t>(entry->length)),
                         hex(static_cast<std::int64_t>(entry->start)));
  }
  // If the first sentence failed or was cut off, the recover instruction is written over it from
  // the start of the buffer, so the command to run is what survives.
  const std::size_t at = head > 0 && static_cast<std::size_t>(head) < sizeof waiting_text ? static_cast<std::size_t>(head) : 0;
  say_what_recover_does(*entry, true, waiting_text + at, sizeof waiting_text - at);
  set_waiting_line(waiting_text);
}

// Must be called before data is sent, as write_save_blocks does. A transfer that breaks off inside
// the first block may already have altered the cartridge, and the entry must then be kept.
void change_begins() { changed = true; }

bool remove_finished_entry(const JournalEntry& entry, std::string* why) {
  // Cleared before the removal, so that an interruption in between does not announce an entry that
  // is already gone.
  set_waiting_line(nullptr);
  return remove_journal_entry(entry, why);
}

void finish_change_entry() {
  set_waiting_line(nullptr);
  set_stage_step_hook(nullptr);
  followed = nullptr;
  set_failure_cleanup(nullptr);
  std::string why;
  // The note is taken while the entry still exists; whether it still waits is then set from the
  // outcome of the removal.
  account().journal_entry = journal_note(draft.entry);
  account().journal_entry_waits = !remove_finished_entry(draft.entry, &why);
  // The verify step stores its outcome in the CartResult it was handed, so it is seen here when
  // journal_reports_into was given that same object.
  if (account().verify == VerifyResult::skipped) {
    start_new_line();
    say("The journal's entry %s was removed with nothing read back (--no-verify).\n", draft.entry.id.c_str());
  }
}

std::string entry_summary(const JournalEntry& entry) {
  char text[256];
  const int head = std::snprintf(text, sizeof text, "%s of 0x%llX bytes at 0x%llX of the %s, %u of %u blocks finished",
                                 journal_kind_name(entry.kind), hex(static_cast<std::int64_t>(entry.length)),
                                 hex(static_cast<std::int64_t>(entry.start)), device_of(entry),
                                 journal_blocks_done(entry, false), entry.block_count);
  // The undo part is appended only when the first part fitted whole; after a truncation, `text +
  // head` would point past the buffer.
  if (entry.undoing && head > 0 && static_cast<std::size_t>(head) < sizeof text) {
    std::snprintf(text + head, sizeof text - static_cast<std::size_t>(head), ", being undone: %u of %u put back",
                  journal_blocks_done(entry, true), entry.block_count);
  }
  return text;
}

void say_entry_waits(const JournalEntry& entry) {
  start_new_line();
  // A command left open on the link, or a failed link, puts the power cycle ahead of the recover
  // command in the text.
  const bool power_cycle = link_command_open() || run_failure() == RunFailure::link_failed;
  // This local hides the function account() for the rest of the body.
  char account[1024];
  const int head = std::snprintf(account, sizeof account, "The journal keeps entry %s: the %s.\n", entry.id.c_str(),
                                 entry_summary(entry).c_str());
  const std::size_t at = head > 0 && static_cast<std::size_t>(head) < sizeof account ? static_cast<std::size_t>(head) : 0;
  say_what_recover_does(entry, power_cycle, account + at, sizeof account - at);
  // Passed as an argument rather than as the format, so a percent sign in the text is printed as
  // it stands.
  say("%s", account);
  // Standard output gone (its reader went away): the account must reach
  // the user somewhere.
  if (!messages_on_stderr() && interruption_signal() == SIGPIPE_NUMBER) write_now(true, account);
  // The power cycle is said here, before the command it must precede.
  if (power_cycle) set_stop_line(nullptr);
}

// Null covers two cases: no state directory, which is silent, and one that fails the privacy
// check, which is reported.
const char* trusted_state_directory() {
  const char* state = state_directory();
  if (state == nullptr) return nullptr;
  // A state directory another user owns or may write could hold an entry
  // put there to be written to the cartridge: nothing there is trusted.
  if (const std::string why = not_private_because(state, true); !why.empty()) {
    say("The state directory %s is not yours alone (%s); no journal entry there is applied or written.\n", state,
        why.c_str());
    return nullptr;
  }
  return state;
}

void note_waiting_entries() {
  const char* state = trusted_state_directory();
  if (state == nullptr) return;
  int valid = 0;
  int damaged = 0;
  const std::vector<ListedEntry> listed = list_journal_entries(state);
  report_waiting_entries(listed);
  // The conditional yields one of the two counters itself, so += raises that one.
  for (const ListedEntry& one : listed) (one.valid ? valid : damaged) += 1;
  if (valid == 1) say("An entry of a change that did not finish waits in the journal: wrenlo recover finishes it.\n");
  if (valid > 1) say("%d entries of changes that did not finish wait in the journal: wrenlo recover finishes them.\n", valid);
  if (damaged > 0) say("%d damaged journal entries are never applied: wrenlo recover --list names them.\n", damaged);
}

// Looks for a sealed entry whose range the new write would overlap, since writing there would
// disturb what recover has still to finish. `save` selects the address space: equal offsets in the
// save and the ROM do not collide. Without a state directory there are no entries to check.
void refuse_over_waiting_entry(const CartInfo& info, bool save, std::int64_t start, std::int64_t length, const char* command) {
  const char* state = state_directory();
  if (state == nullptr) return;
  for (const ListedEntry& listed : list_journal_entries(state)) {
    if (!listed.valid) continue;
    const JournalEntry& entry = listed.entry;
    if ((entry.kind == JournalKind::save_write) != save) continue;
    // The header bytes are not compared, so an entry made for another cartridge with these same
    // four values also blocks the write.
    if (entry.cartridge.rom_size != static_cast<std::uint32_t>(info.rom_size) ||
        entry.cartridge.rom_type != info.rom_type || entry.cartridge.backup_type != info.backup_type ||
        entry.cartridge.cart_variant != info.cart_variant) {
      continue;  // another model of cartridge: not this one's
    }
    const std::int64_t from = static_cast<std::int64_t>(entry.start);
    const std::int64_t to = from + static_cast<std::int64_t>(entry.length);
    // An empty write still touches the byte it starts at.
    const std::int64_t end = start + (length > 0 ? length : 1);
    // Both ranges exclude their end. Against an entry from 0x1000 to 0x3000, a write at 0x3000
    // passes, while an empty one at 0x2000 counts as 0x2000 to 0x2001 and is refused.
    if (end <= from || start >= to) continue;
    start_new_line();
    say("Refused: %s 0x%llX to 0x%llX of the %s, which the journal's entry %s (%s) waits to finish; run wrenlo "
        "recover first (or wrenlo recover --discard %s); nothing was changed.\n",
        command, hex(start), hex(end), device_of(entry), entry.id.c_str(), entry_summary(entry).c_str(),
        entry.id.c_str());
    fail_run(RunFailure::refused);
  }
}

// Only the pointer is kept, so the result must outlive the journal calls that follow; null sends
// the facts to `spare` again.
void journal_reports_into(CartResult* result) { reported = result; }

void note_save_copy(const char* path, const SaveCopyRecord& record) {
  account().save_copy = path;
  account().save_copy_record = record;
}
