// Whether an entry belongs to the cartridge plugged in: each block read is
// looked at against the entry's old and new content, then the entry's
// progress decides which looks fit. Anything else is another cartridge or a
// change since, with the block and what it holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cart/journal_binding.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t BLOCK = 64;

Bytes filled(std::size_t size, unsigned seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + seed * 41 + 1);
  return bytes;
}

const Bytes OLD = filled(BLOCK, 1);
const Bytes NEW = filled(BLOCK, 2);
const Bytes BLANK(BLOCK, 0xFF);

// The first `cut` bytes of `head`, the rest of `tail`.
Bytes joined(const Bytes& head, std::size_t cut, const Bytes& tail) {
  Bytes bytes = tail;
  for (std::size_t i = 0; i < cut; ++i) bytes[i] = head[i];
  return bytes;
}

BlockLook look(const Bytes& read) {
  return look_at_block(read.data(), read.size(), fingerprint_of(OLD.data(), BLOCK), fingerprint_of(NEW.data(), BLOCK),
                       OLD.data(), NEW.data());
}

TEST(JournalBinding, LooksAtABlock) {
  struct Case {
    const char* what;
    Bytes read;
    BlockLook expected;
  };
  Bytes stray = NEW;
  stray[40] ^= 0x10;
  const Case cases[] = {
      {"old", OLD, BlockLook::old_content},
      {"new", NEW, BlockLook::new_content},
      {"blank", BLANK, BlockLook::blank},
      {"new, then blank", joined(NEW, 20, BLANK), BlockLook::partly_written},
      {"new, then old", joined(NEW, 20, OLD), BlockLook::partly_written},
      // An undo cut short: the old bytes put back from the start over what
      // the change left (new, a partial write of it, or erased first).
      {"old, then new", joined(OLD, 20, NEW), BlockLook::partly_undone},
      {"old, then blank", joined(OLD, 20, BLANK), BlockLook::partly_undone},
      {"old, then new, then old", joined(OLD, 10, joined(NEW, 30, OLD)), BlockLook::partly_undone},
      {"blank, then old", joined(BLANK, 20, OLD), BlockLook::other},
      {"old, then new, then other", joined(OLD, 10, joined(NEW, 30, filled(BLOCK, 3))), BlockLook::other},
      {"new with one byte wrong", stray, BlockLook::other},
      {"another cartridge's", filled(BLOCK, 3), BlockLook::other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(look(c.read), c.expected);
  }
  // Without the entry's new bytes a partial write cannot be told.
  const Bytes partial = joined(NEW, 20, BLANK);
  EXPECT_EQ(look_at_block(partial.data(), BLOCK, fingerprint_of(OLD.data(), BLOCK), fingerprint_of(NEW.data(), BLOCK),
                          nullptr, nullptr),
            BlockLook::other);
}

// Four blocks: 0 and 1 finished, 2 in progress, 3 not begun.
JournalEntry entry_in_progress() {
  JournalEntry entry;
  entry.cartridge = {0x100000, 0x00C2'22F3, 1, 0xFFFF'0021, {}};
  entry.start = 0x8000;
  entry.length = 4 * BLOCK;
  entry.block_size = BLOCK;
  entry.block_count = 4;
  entry.old_blocks.assign(4, fingerprint_of(OLD.data(), BLOCK));
  entry.new_blocks.assign(4, fingerprint_of(NEW.data(), BLOCK));
  entry.finished = {true, true, false, false};
  entry.in_progress = 2;
  return entry;
}

using L = BlockLook;

// What each block read holds, and the verdict on the entry.
struct VerdictCase {
  const char* what;
  std::vector<BlockLook> looks;
  const char* reason;  // "" for belongs
};

void expect_verdicts(const JournalEntry& entry, const std::vector<VerdictCase>& cases) {
  for (const VerdictCase& c : cases) {
    SCOPED_TRACE(c.what);
    const BindingVerdict verdict = check_binding(entry, entry.cartridge, c.looks);
    EXPECT_EQ(verdict.belongs, c.reason[0] == '\0');
    EXPECT_EQ(verdict.reason, c.reason);
  }
}

TEST(JournalBinding, DecidesFromTheProgress) {
  expect_verdicts(entry_in_progress(), {
      {"in progress: old", {L::new_content, L::new_content, L::old_content, L::old_content}, ""},
      {"in progress: new", {L::new_content, L::new_content, L::new_content, L::old_content}, ""},
      {"in progress: blank", {L::new_content, L::new_content, L::blank, L::old_content}, ""},
      {"in progress: partly written", {L::new_content, L::new_content, L::partly_written, L::old_content}, ""},
      {"in progress: other",
       {L::new_content, L::new_content, L::other, L::old_content},
       "changed since: block 2 (0x8080 to 0x80C0) was in progress, so it must hold its old or new content, or be blank "
       "or partly written, and holds content the entry does not know"},
      {"a finished block old",
       {L::old_content, L::new_content, L::old_content, L::old_content},
       "changed since: block 0 (0x8000 to 0x8040) was finished, so it must hold its new content, and holds its old "
       "content"},
      {"a finished block blank",
       {L::new_content, L::blank, L::old_content, L::old_content},
       "changed since: block 1 (0x8040 to 0x8080) was finished, so it must hold its new content, and holds nothing "
       "(blank)"},
      {"a block not begun already new",
       {L::new_content, L::new_content, L::new_content, L::new_content},
       "changed since: block 3 (0x80C0 to 0x8100) was not begun, so it must hold its old content, and holds its new "
       "content"},
      {"a blank cartridge of the same model",
       {L::blank, L::blank, L::blank, L::blank},
       "another cartridge: no block of 0x8000 to 0x8100 holds what the entry recorded"},
      {"another cartridge's blocks",
       {L::other, L::other, L::blank, L::other},
       "another cartridge: no block of 0x8000 to 0x8100 holds what the entry recorded"},
      {"a block missing", {L::new_content, L::new_content, L::old_content},
       "another cartridge: the range was not read whole"},
  });
}

// An undo begun over the same four blocks (0 and 1 finished, 2 in
// progress, 3 not begun): block 0 put back, block 1 being put back. Blocks
// the undo has not reached still answer to the change's progress.
TEST(JournalBinding, DecidesFromTheUndoProgress) {
  JournalEntry entry = entry_in_progress();
  entry.undoing = true;
  entry.undone = {true, false, false, false};
  entry.undo_in_progress = 1;
  expect_verdicts(entry, {
      {"being put back: partly", {L::old_content, L::partly_undone, L::blank, L::old_content}, ""},
      {"being put back: not yet reached", {L::old_content, L::new_content, L::partly_written, L::old_content}, ""},
      {"being put back: done", {L::old_content, L::old_content, L::new_content, L::old_content}, ""},
      {"being put back: erased first", {L::old_content, L::blank, L::old_content, L::old_content}, ""},
      {"being put back: other",
       {L::old_content, L::other, L::old_content, L::old_content},
       "changed since: block 1 (0x8040 to 0x8080) was being put back by the undo, so it must hold its old content, "
       "what the change left, or a part of each, and holds content the entry does not know"},
      {"a block put back holds its new content",
       {L::new_content, L::old_content, L::old_content, L::old_content},
       "changed since: block 0 (0x8000 to 0x8040) was put back by the undo, so it must hold its old content, and "
       "holds its new content"},
      {"not reached, and not begun by the change, new",
       {L::old_content, L::old_content, L::old_content, L::new_content},
       "changed since: block 3 (0x80C0 to 0x8100) was not begun, so it must hold its old content, and holds its new "
       "content"},
      {"partly put back where the undo has not come",
       {L::old_content, L::old_content, L::partly_undone, L::old_content},
       "changed since: block 2 (0x8080 to 0x80C0) was in progress, so it must hold its old or new content, or be blank "
       "or partly written, and holds a part of its old content put back"},
  });
  // With no undo begun, old bytes over part of the block in progress are
  // not something the change leaves.
  expect_verdicts(entry_in_progress(),
                  {{"no undo: partly put back",
                    {L::new_content, L::new_content, L::partly_undone, L::old_content},
                    "changed since: block 2 (0x8080 to 0x80C0) was in progress, so it must hold its old or new "
                    "content, or be blank or partly written, and holds content the entry does not know"}});
}

// A block the change leaves as it was is both old and new, wherever the
// progress stands.
TEST(JournalBinding, BlockWhoseContentDoesNotChangeFitsEither) {
  JournalEntry entry = entry_in_progress();
  entry.new_blocks[0] = entry.old_blocks[0];
  entry.new_blocks[3] = entry.old_blocks[3];
  EXPECT_TRUE(check_binding(entry, entry.cartridge, {L::old_content, L::new_content, L::blank, L::new_content}).belongs);
}

TEST(JournalBinding, AnotherCartridgeByWhatWasIdentified) {
  const JournalEntry entry = entry_in_progress();
  const std::vector<BlockLook> fitting = {L::new_content, L::new_content, L::blank, L::old_content};
  struct Case {
    const char* what;
    void (*change)(CartridgeIdentity&);
    const char* reason;
  };
  const Case cases[] = {
      {"ROM size", [](CartridgeIdentity& c) { c.rom_size = 0x200000; },
       "another cartridge: its ROM size is 0x200000, the entry's 0x100000"},
      {"ROM type", [](CartridgeIdentity& c) { c.rom_type = 0x0089'0016; },
       "another cartridge: its ROM type is 0x890016, the entry's 0xC222F3"},
      {"backup type", [](CartridgeIdentity& c) { c.backup_type = 3; },
       "another cartridge: its backup type is 0x3, the entry's 0x1"},
      {"cart variant", [](CartridgeIdentity& c) { c.cart_variant = 0xFFFF0022; },
       "another cartridge: its cart variant is 0xFFFF0022, the entry's 0xFFFF0021"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CartridgeIdentity plugged = entry.cartridge;
    c.change(plugged);
    const BindingVerdict verdict = check_binding(entry, plugged, fitting);
    EXPECT_FALSE(verdict.belongs);
    EXPECT_EQ(verdict.reason, c.reason);
  }
}

// One block, erased and not yet written: blank. Only the ROM header, kept
// from outside the range, tells this cartridge from a blank one.
TEST(JournalBinding, ABlankRangeBelongsOnlyByItsHeader) {
  JournalEntry entry = entry_in_progress();
  entry.length = BLOCK;
  entry.block_count = 1;
  entry.old_blocks.resize(1);
  entry.new_blocks.resize(1);
  entry.finished = {false};
  entry.in_progress = 0;
  EXPECT_FALSE(check_binding(entry, entry.cartridge, {L::blank}).belongs);
  entry.cartridge.header = Bytes(0xC0, 0x24);
  CartridgeIdentity plugged = entry.cartridge;
  EXPECT_TRUE(check_binding(entry, plugged, {L::blank}).belongs);
  plugged.header[0xA0] = 'X';
  const BindingVerdict verdict = check_binding(entry, plugged, {L::blank});
  EXPECT_FALSE(verdict.belongs);
  EXPECT_EQ(verdict.reason, "another cartridge: its ROM header is not the entry's");
}

}  // namespace
