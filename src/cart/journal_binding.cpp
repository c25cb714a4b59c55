#include "cart/journal_binding.h"

#include <cstdio>

namespace {

bool all_blank(const std::uint8_t* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0xFF) return false;
  }
  return true;
}

// Where a run of `read` from `at` that holds `like`'s bytes (nullptr: blank)
// ends.
std::size_t run_end(const std::uint8_t* read, std::size_t at, std::size_t size, const std::uint8_t* like) {
  while (at < size && read[at] == (like != nullptr ? like[at] : 0xFF)) ++at;
  return at;
}

// An undo cut short in the block: the old bytes from its start, then what
// the block held before the undo began, which is a tail of its new content,
// of its old content, blank, or of a partial write (new bytes, then blank or
// old); a save that erases first leaves the old bytes, then blank. Each run
// is taken as far as it goes: every later part of the pattern is also
// allowed where an earlier one still matches, so the longest run never
// misses a fit.
bool partly_undone(const std::uint8_t* read, std::size_t size, const std::uint8_t* old_bytes,
                   const std::uint8_t* new_bytes) {
  std::size_t at = run_end(read, 0, size, old_bytes);
  if (new_bytes != nullptr) at = run_end(read, at, size, new_bytes);
  return run_end(read, at, size, nullptr) == size || run_end(read, at, size, old_bytes) == size;
}

std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// "block 2 (0x4000 to 0x6000)".
std::string block_words(const JournalEntry& entry, std::uint32_t index) {
  const std::uint64_t from = entry.start + static_cast<std::uint64_t>(index) * entry.block_size;
  return "block " + std::to_string(index) + " (" + hex(from) + " to " + hex(from + journal_block_bytes(entry, index)) +
         ")";
}

const char* look_words(BlockLook look) {
  switch (look) {
    case BlockLook::old_content: return "its old content";
    case BlockLook::new_content: return "its new content";
    case BlockLook::blank: return "nothing (blank)";
    case BlockLook::partly_written: return "a part of its new content";
    case BlockLook::partly_undone: return "a part of its old content put back";
    case BlockLook::other: break;
  }
  return "content the entry does not know";
}

}  // namespace

std::string identification_difference(const IdentificationNumbers& recorded, const IdentificationNumbers& plugged,
                                      const char* whose) {
  const struct {
    const char* what;
    std::uint32_t recorded, plugged;
  } fields[] = {{"ROM size", recorded.rom_size, plugged.rom_size},
                {"ROM type", recorded.rom_type, plugged.rom_type},
                {"backup type", recorded.backup_type, plugged.backup_type},
                {"cart variant", recorded.cart_variant, plugged.cart_variant}};
  for (const auto& field : fields) {
    if (field.recorded != field.plugged) {
      return std::string("its ") + field.what + " is " + hex(field.plugged) + ", " + whose + " " + hex(field.recorded);
    }
  }
  return "";
}

namespace {

std::string identity_difference(const CartridgeIdentity& recorded, const CartridgeIdentity& plugged) {
  const std::string numbers =
      identification_difference({recorded.rom_size, recorded.rom_type, recorded.backup_type, recorded.cart_variant},
                                {plugged.rom_size, plugged.rom_type, plugged.backup_type, plugged.cart_variant},
                                "the entry's");
  if (!numbers.empty()) return numbers;
  if (!recorded.header.empty() && recorded.header != plugged.header) return "its ROM header is not the entry's";
  return "";
}

}  // namespace

BlockLook look_at_block(const std::uint8_t* read, std::size_t size, const Fingerprint& old_print,
                        const Fingerprint& new_print, const std::uint8_t* old_bytes, const std::uint8_t* new_bytes) {
  const Fingerprint print = fingerprint_of(read, size);
  if (print == old_print) return BlockLook::old_content;
  if (print == new_print) return BlockLook::new_content;
  if (all_blank(read, size)) return BlockLook::blank;
  if (new_bytes == nullptr) return BlockLook::other;
  // A write cut short: the new bytes up to some point, then what the write
  // had not reached yet (erased, or the old bytes where nothing erases; the
  // byte the write stopped at may already equal the old one).
  const std::size_t written = run_end(read, 0, size, new_bytes);
  if (written > 0 && (run_end(read, written, size, nullptr) == size ||
                      (old_bytes != nullptr && run_end(read, written, size, old_bytes) == size))) {
    return BlockLook::partly_written;
  }
  if (old_bytes != nullptr && partly_undone(read, size, old_bytes, new_bytes)) return BlockLook::partly_undone;
  return BlockLook::other;
}

BindingVerdict check_binding(const JournalEntry& entry, const CartridgeIdentity& plugged,
                             const std::vector<BlockLook>& looks) {
  BindingVerdict verdict;
  if (const std::string difference = identity_difference(entry.cartridge, plugged); !difference.empty()) {
    verdict.reason = "another cartridge: " + difference;
    return verdict;
  }
  if (looks.size() != entry.block_count) {
    verdict.reason = "another cartridge: the range was not read whole";
    return verdict;
  }
  // No block as the entry knows it (old, new, or begun with its new bytes)
  // and no header outside the range to go by: a blank cartridge of the
  // same model, or another, cannot be told from this one. Refused.
  // Old bytes put back over part of a block mean nothing where no undo began.
  auto look_of = [&](std::uint32_t i) {
    return !entry.undoing && looks[i] == BlockLook::partly_undone ? BlockLook::other : looks[i];
  };
  bool any_known = !entry.cartridge.header.empty();
  for (std::uint32_t i = 0; i < entry.block_count; ++i) {
    const BlockLook look = look_of(i);
    any_known = any_known || look == BlockLook::old_content || look == BlockLook::new_content ||
                look == BlockLook::partly_written || look == BlockLook::partly_undone;
  }
  if (!any_known) {
    verdict.reason = "another cartridge: no block of " + hex(entry.start) + " to " + hex(entry.start + entry.length) +
                     " holds what the entry recorded";
    return verdict;
  }
  for (std::uint32_t i = 0; i < entry.block_count; ++i) {
    const BlockLook look = look_of(i);
    // A block whose old and new content are the same is both.
    const bool same = entry.old_blocks[i] == entry.new_blocks[i];
    const bool holds_new = look == BlockLook::new_content || (same && look == BlockLook::old_content);
    const bool holds_old = look == BlockLook::old_content || (same && look == BlockLook::new_content);
    const bool cut_write = look == BlockLook::old_content || look == BlockLook::new_content ||
                           look == BlockLook::blank || look == BlockLook::partly_written;
    bool fits = false;
    const char* expected = "";
    // What the change itself left the block holding.
    if (entry.finished[i]) {
      fits = holds_new;
      expected = "was finished, so it must hold its new content";
    } else if (entry.in_progress == static_cast<std::int64_t>(i)) {
      fits = cut_write;
      expected = "was in progress, so it must hold its old or new content, or be blank or partly written";
    } else {
      fits = holds_old;
      expected = "was not begun, so it must hold its old content";
    }
    if (entry.undoing && entry.undone[i]) {
      fits = holds_old;
      expected = "was put back by the undo, so it must hold its old content";
    } else if (entry.undoing && entry.undo_in_progress == static_cast<std::int64_t>(i)) {
      // Anything the change left, its old content put back over part or all of it.
      fits = fits || holds_old || look == BlockLook::blank || look == BlockLook::partly_undone;
      expected = "was being put back by the undo, so it must hold its old content, what the change left, or a part "
                 "of each";
    }
    if (!fits) {
      verdict.reason = "changed since: " + block_words(entry, i) + " " + expected + ", and holds " + look_words(look);
      return verdict;
    }
  }
  verdict.belongs = true;
  return verdict;
}
