// Whether a journal entry belongs to the cartridge plugged in, decided from
// what was read of it: its identification and each block of the entry's
// range. Pure: no cable, no files; the caller reads the blocks one at a
// time and keeps only what look_at_block says of each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cart/journal_entry.h"

// The numbers the cartridge's identification gives.
struct IdentificationNumbers {
  std::uint32_t rom_size, rom_type, backup_type, cart_variant;
};

// The first of them that differs, said as "its ROM size is 0x40000, WHOSE
// 0x80000" (WHOSE: "the entry's", "the copy's"); "" when they all agree.
std::string identification_difference(const IdentificationNumbers& recorded, const IdentificationNumbers& plugged,
                                      const char* whose);

// What one block read from the cartridge holds, against the entry.
enum class BlockLook {
  old_content,     // as it was before the change
  new_content,     // as the change must leave it
  blank,           // erased: every byte 0xFF
  partly_written,  // the new bytes from its start, then blank (erased) or its old bytes
  partly_undone,   // the old bytes from its start, then what it held before the undo began
  other,           // none of these
};

// `read`: the block as read (size bytes). `old_bytes` / `new_bytes`: the
// entry's own data of the block, where it keeps them (nullptr otherwise);
// only a block in progress (or being put back by an undo) needs them, to
// tell a partial write.
BlockLook look_at_block(const std::uint8_t* read, std::size_t size, const Fingerprint& old_print,
                        const Fingerprint& new_print, const std::uint8_t* old_bytes, const std::uint8_t* new_bytes);

struct BindingVerdict {
  bool belongs = false;
  // When it does not: "another cartridge: ..." or "changed since: ...".
  std::string reason;
};

// The entry belongs when the cartridge is the one it recorded and every
// block is where the change can have left it: finished blocks hold their
// new content, the block in progress its old or new content, blank, or
// partly written, blocks not begun their old content. Once an undo has
// begun, blocks it put back hold their old content, the one it was putting
// back that or what it held before (or partly put back), and the rest what
// the change left. A range in which no
// block is known (all blank, or all other) belongs only when the entry has
// the cartridge's header from outside the range, and it matched. `looks`
// has one per block of the entry.
BindingVerdict check_binding(const JournalEntry& entry, const CartridgeIdentity& plugged,
                             const std::vector<BlockLook>& looks);
