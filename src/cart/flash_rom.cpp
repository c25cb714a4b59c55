#include "cart/flash_rom.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "cart/device_range.h"
#include "cart/dump_check.h"
#include "cart/dump_name.h"
#include "cart/file_staging.h"
#include "cart/change_journal.h"
#include "cart/read_twice.h"
#include "cart/rom_header.h"
#include "cart/staging_layout.h"
#include "cart/verify.h"
#include "link/link.h"
#include "link/loader_commands.h"
#include "link/protocol_sizes.h"
#include "run/data_file.h"
#include "run/messages.h"
#include "run/progress.h"
#include "run/run_exit.h"
#include "run/run_options.h"
#include "run/transfer_buffer.h"
#include "run/transfer_stage.h"

namespace {

// Sizes are signed 32-bit numbers on the cartridge's side; differences are
// taken modulo 2^32 as the cartridge would, never as C++ overflow.
std::int32_t wrapped_difference(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// A ROM size of 2 GiB or more, which no cartridge has, reads as negative:
// refuse it rather than stream an unbounded transfer.
void refuse_unusable_rom_size(const CartInfo& info) {
  if (info.rom_size >= 0) return;
  say("Error: the cartridge reports a ROM size of 0x%X, which cannot be transferred; nothing was sent.\n",
      static_cast<unsigned>(info.rom_size));
  fail_run(RunFailure::cartridge);
}

void refuse_mask_rom(const CartInfo& info) {
  if (info.rom_type != ROM_TYPE_MASK) return;
  say("This cartridge's ROM is a mask ROM: it cannot be written or erased; nothing was sent.\n");
  fail_run(RunFailure::refused);
}

void refuse_unusable_block_size(const CartInfo& info) {
  if (info.erase_block_size > 0) return;
  say("Error: the cartridge reports an erase block size of 0x%X; nothing was erased.\n",
      static_cast<unsigned>(info.erase_block_size));
  fail_run(RunFailure::cartridge);
}

unsigned long long hex(std::int64_t value) { return static_cast<unsigned long long>(value); }

std::int32_t smaller(std::int64_t a, std::int64_t b) { return static_cast<std::int32_t>(a < b ? a : b); }

}  // namespace

void read_rom(std::int32_t start, std::int32_t length, ChunkTaker take, void* context) {
  in_bounded_commands(
      length, ROM_COMMAND_SPAN, ROM_READ_CHUNK,
      [&](std::int32_t offset, std::int32_t span) {
        loader_rom_read(static_cast<std::uint32_t>(start + offset), static_cast<std::uint32_t>(span));
      },
      [&](std::int32_t offset, std::int32_t chunk) {
        loader_rom_read_chunk(transfer_buffer, static_cast<std::uint32_t>(chunk));
        take(transfer_buffer, chunk, offset, context);
      });
}

namespace {

void write_chunk_to_file(const std::uint8_t* chunk, std::int32_t size, std::int32_t offset, void* context) {
  dump_chunk(*static_cast<const RunRequest*>(context), chunk, static_cast<std::size_t>(size));
  twice_first_bytes(offset, chunk, static_cast<std::size_t>(size));
  stage_moved('R', size);
}

// The bytes to write, and the read-back's bytes to compare with: the data
// file through the staging that every write uses.
struct Source {
  const RunRequest* request;
  std::int32_t file_left;
};

Source data_file_source(const RunRequest& request) { return {&request, request.data_file.size}; }

// Back to the first byte, for the read-back.
void rewind_source(Source& source) {
  rewind_data_file(*source.request);
  source.file_left = source.request->data_file.size;
}

// The next `size` bytes at `at`, and the bytes that complete the last word
// as erased bytes.
void next_from_source(Source& source, std::int32_t size, std::uint8_t* at) {
  stage_from_data_file(*source.request, source.file_left, static_cast<std::uint32_t>(size), at);
}

// Writes `length` bytes at `start` from the source, as flash writes of at
// most ROM_COMMAND_SPAN bytes, each in chunks of at most ROM_WRITE_CHUNK
// bytes with one "W" each; a length of 0 still sends one empty chunk. The
// bytes from `data_from` to `data_to` (offsets in the range) are the data
// file's, and watched.
void write_range(Source& source, std::int32_t start, std::int32_t length, std::int32_t data_from,
                 std::int32_t data_to) {
  in_bounded_commands(
      length, ROM_COMMAND_SPAN, ROM_WRITE_CHUNK,
      [&](std::int32_t offset, std::int32_t span) {
        loader_flash_write(static_cast<std::uint32_t>(start + offset), static_cast<std::uint32_t>(span));
      },
      [&](std::int32_t offset, std::int32_t chunk) {
        next_from_source(source, chunk, transfer_buffer);
        loader_flash_write_chunk(transfer_buffer, static_cast<std::uint32_t>(chunk));
        // The bytes asked for, not the kept bytes around them nor the word's padding.
        const std::int32_t from = offset > data_from ? offset : data_from;
        const std::int32_t to = offset + chunk < data_to ? offset + chunk : data_to;
        if (from < to) watch_data(transfer_buffer + (from - offset), static_cast<std::size_t>(to - from));
        stage_moved('W', chunk);
      });
}

struct CheckedRange {
  Source* source;
  std::int32_t start;
  VerifyTally tally;
};

void check_chunk(const std::uint8_t* chunk, std::int32_t size, std::int32_t offset, void* context) {
  CheckedRange& checked = *static_cast<CheckedRange*>(context);
  std::uint8_t* expected = transfer_buffer + EXPECTED_AT;
  next_from_source(*checked.source, size, expected);
  compare_read_back(checked.tally, static_cast<std::uint32_t>(checked.start + offset), expected, chunk,
                    static_cast<std::size_t>(size));
  stage_moved(VERIFY_MARK, size);
}

// Reads the written range back and compares it with what was sent; ends
// the run when they differ. Nothing to read after an empty write.
void verify_range(Source& source, std::int32_t start, std::int32_t length, FlashReadBack flash,
                  const char* not_erased_hint, CartResult& result) {
  if (!run_options.verify) {
    result.verify = VerifyResult::skipped;
    return;
  }
  if (length == 0) return;
  begin_stage(Stage::verifying, Device::rom, start, length);
  at_safe_point();
  progress_start("verify", length);
  rewind_source(source);
  CheckedRange checked{&source, start, {}};
  read_rom(start, length, check_chunk, &checked);
  finish_verify(checked.tally, flash, not_erased_hint, result);
}

void copy_chunk(const std::uint8_t* chunk, std::int32_t size, std::int32_t offset, void* context) {
  std::memcpy(static_cast<std::uint8_t*>(context) + offset, chunk, static_cast<std::size_t>(size));
  stage_moved('R', size);
}

// The blocks of an entry as it must leave them: each read from the entry
// (checked against its fingerprint), erased, written, then recorded
// finished by the stage hook; "E", then its "W"s. Each block is whole again
// before the next is erased. `data_from`/`data_to` (ROM addresses) are the
// bytes of the data file, watched; equal for none.
void rewrite_blocks(const JournalEntry& entry, std::uint32_t first, std::int64_t data_from, std::int64_t data_to) {
  std::vector<std::uint8_t> block(entry.block_size + 4u);
  const std::int64_t from = static_cast<std::int64_t>(entry.start) + static_cast<std::int64_t>(first) * entry.block_size;
  const std::int64_t span_end = static_cast<std::int64_t>(entry.start + entry.length);
  begin_stage(Stage::rewriting, Device::rom, from, span_end - from);
  stage_in_erase_blocks(entry.block_size);
  progress_start("erase and write", span_end - from);
  for (std::uint32_t index = first; index < entry.block_count; ++index) {
    const std::int64_t at = static_cast<std::int64_t>(entry.start) + static_cast<std::int64_t>(index) * entry.block_size;
    const std::int32_t bytes = static_cast<std::int32_t>(journal_block_bytes(entry, index));
    std::string why;
    if (!read_journal_block(entry, true, index, block.data(), &why)) {
      start_new_line();
      say("Error: the journal entry %s cannot be read (%s); the ROM from 0x%llX on was not changed.\n",
          entry.id.c_str(), why.c_str(), hex(at));
      fail_run(RunFailure::file);
    }
    stage_open_block(at);
    change_begins();
    loader_erase_block(static_cast<std::uint32_t>(at));
    stage_moved('E', 0);
    at_safe_point();
    in_bounded_commands(
        bytes, ROM_COMMAND_SPAN, ROM_WRITE_CHUNK,
        [&](std::int32_t offset, std::int32_t span) {
          loader_flash_write(static_cast<std::uint32_t>(at + offset), static_cast<std::uint32_t>(span));
        },
        [&](std::int32_t offset, std::int32_t chunk) {
          const std::size_t padded = static_cast<std::size_t>(words_for_bytes(static_cast<std::uint32_t>(chunk))) * 4;
          std::memcpy(transfer_buffer, block.data() + offset, static_cast<std::size_t>(chunk));
          std::memset(transfer_buffer + chunk, ERASED_BYTE, padded - static_cast<std::size_t>(chunk));
          loader_flash_write_chunk(transfer_buffer, static_cast<std::uint32_t>(chunk));
          // The bytes asked for, not the kept bytes around them nor the word's padding.
          const std::int64_t lo = at + offset > data_from ? at + offset : data_from;
          const std::int64_t hi = at + offset + chunk < data_to ? at + offset + chunk : data_to;
          if (lo < hi) watch_data(transfer_buffer + (lo - at - offset), static_cast<std::size_t>(hi - lo));
          stage_moved('W', chunk);
        });
    stage_open_block(-1);
    if (index + 1 != entry.block_count) at_safe_point();
  }
}

// The entry's whole range read back, in the same commands as any read, and
// compared with its new data, taken from the entry a block at a time.
struct EntryCheck {
  const JournalEntry* entry;
  std::vector<std::uint8_t> block;
  std::int64_t loaded = -1;
  VerifyTally tally;
};

void check_entry_chunk(const std::uint8_t* chunk, std::int32_t size, std::int32_t offset, void* context) {
  EntryCheck& check = *static_cast<EntryCheck*>(context);
  const JournalEntry& entry = *check.entry;
  std::int32_t done = 0;
  while (done < size) {
    const std::int64_t at = static_cast<std::int64_t>(offset) + done;
    const std::uint32_t index = static_cast<std::uint32_t>(at / entry.block_size);
    if (check.loaded != index) {
      std::string why;
      if (!read_journal_block(entry, true, index, check.block.data(), &why)) {
        start_new_line();
        say("Error: the journal entry %s cannot be read back (%s); the operation did not complete.\n",
            entry.id.c_str(), why.c_str());
        fail_run(RunFailure::file);
      }
      check.loaded = index;
    }
    const std::int64_t in_block = at - static_cast<std::int64_t>(index) * entry.block_size;
    const std::int32_t part = smaller(size - done, journal_block_bytes(entry, index) - in_block);
    compare_read_back(check.tally, static_cast<std::uint32_t>(static_cast<std::int64_t>(entry.start) + at),
                      check.block.data() + in_block, chunk + done, static_cast<std::size_t>(part));
    done += part;
  }
  stage_moved(VERIFY_MARK, size);
}

void verify_entry(const JournalEntry& entry, CartResult& result) {
  if (!run_options.verify) {
    result.verify = VerifyResult::skipped;
    return;
  }
  begin_stage(Stage::verifying, Device::rom, static_cast<std::int64_t>(entry.start), static_cast<std::int64_t>(entry.length));
  at_safe_point();
  progress_start("verify", static_cast<std::int64_t>(entry.length));
  EntryCheck check{&entry, std::vector<std::uint8_t>(entry.block_size), -1, {}};
  read_rom(static_cast<std::int32_t>(entry.start), static_cast<std::int32_t>(entry.length), check_entry_chunk, &check);
  finish_verify(check.tally, FlashReadBack::erased, nullptr, result);
}

// --erase: the covered erase blocks are read, and recorded in a journal
// entry as they must look afterwards (their bytes outside [start, start +
// length) as they are, the data in place), with the fingerprint of each as
// it is; then erased and written block by block from the entry.
void erase_and_write(const RunRequest& request, const CartInfo& info, std::int32_t start, std::int32_t length,
                     CartResult& result) {
  refuse_unusable_block_size(info);
  const std::int64_t block = info.erase_block_size;
  const std::int64_t end = static_cast<std::int64_t>(start) + length;
  const std::int64_t first = start / block * block;
  std::int64_t last_end = (end + block - 1) / block * block;
  if (last_end > info.rom_size) last_end = info.rom_size;
  const std::int64_t head = start - first;
  const std::int64_t tail = last_end - end;
  const std::int64_t span = last_end - first;
  // The kept bytes around the write are read back from the cartridge: a
  // waiting entry's blocks there may not hold what they should.
  refuse_over_waiting_entry(info, false, first, span, "fw --erase over the erase blocks");
  say("Erase 0x%llX bytes from 0x%llX; the 0x%llX bytes around the write are kept.\n", hex(span), hex(first),
      hex(head + tail));

  const IdentityBytes identity = identity_bytes_for(JournalKind::erase_write, info.rom_size, first, span);
  std::vector<std::uint8_t> identity_bytes(identity.length);
  begin_stage(Stage::keeping, Device::rom, first, span);
  progress_start("read", span + identity.length);
  if (identity.length > 0) {
    read_rom(static_cast<std::int32_t>(identity.at), static_cast<std::int32_t>(identity.length), copy_chunk,
             identity_bytes.data());
  }
  start_change_entry(JournalKind::erase_write, cartridge_identity(info, identity_bytes), first, span,
                     static_cast<std::uint32_t>(block), false, true);
  std::vector<std::uint8_t> old_block(static_cast<std::size_t>(block));
  std::vector<std::uint8_t> new_block(static_cast<std::size_t>(block) + 4);
  std::int32_t file_left = request.data_file.size;
  std::uint32_t index = 0;
  for (std::int64_t at = first; at < last_end; at += block, ++index) {
    at_safe_point();  // a stop here drops the unfinished entry
    const std::int32_t bytes = smaller(last_end - at, block);
    read_rom(static_cast<std::int32_t>(at), bytes, copy_chunk, old_block.data());
    std::memcpy(new_block.data(), old_block.data(), static_cast<std::size_t>(bytes));
    const std::int64_t lo = at > start ? at : start;
    const std::int64_t hi = at + bytes < end ? at + bytes : end;
    if (lo < hi) {
      // The word padding past the data is the kept bytes', put back below.
      stage_from_data_file(request, file_left, static_cast<std::uint32_t>(hi - lo), new_block.data() + (lo - at));
      std::memcpy(new_block.data() + (hi - at), old_block.data() + (hi - at), static_cast<std::size_t>(at + bytes - hi));
    }
    const Fingerprint old_print = fingerprint_of(old_block.data(), static_cast<std::size_t>(bytes));
    add_change_block(index, nullptr, new_block.data(), &old_print, nullptr);
  }
  at_safe_point();
  seal_change_entry(0);

  watch_data_begin(false);
  rewrite_blocks(change_entry(), 0, start, end);
  verify_entry(change_entry(), result);
  finish_change_entry();
}

}  // namespace

void finish_erase_entry(JournalEntry& entry, std::uint32_t first, CartResult& result) {
  follow_entry(&entry, first, 0, false);
  rewrite_blocks(entry, first, 0, 0);
  verify_entry(entry, result);
  set_stage_step_hook(nullptr);
}

void flash_read(const RunRequest& request, const CartInfo& info, CartResult& result) {
  const std::int32_t start = range_start(request);
  refuse_unusable_rom_size(info);
  refuse_start_past_end(start, info.rom_size, "the ROM", "read");
  const std::int32_t length =
      length_within_device(RangeUse::read, range_length(request, info.rom_size), start, info.rom_size);
  name_dump_from_cartridge(request, info, result);  // fr DIR/: the header, before the dump
  watch_data_begin(start == 0, &result);
  if (start == 0 && length == info.rom_size) watch_whole_rom(length);  // reads the database, if any, before reading
  say("0x%X bytes reading.\n", static_cast<unsigned>(length));
  progress_start("read", length);
  begin_stage(Stage::reading, Device::rom, start, length);
  stage_reads_into(request);
  twice_begin(request, result, Device::rom, start, length);
  read_rom(start, length, write_chunk_to_file, const_cast<void*>(static_cast<const void*>(&request)));
  finish_dump(request, result);
  if (!twice_read_again(request)) return;
  twice_begin_second_read(request);
  read_rom(
      start, length,
      [](const std::uint8_t* chunk, std::int32_t size, std::int32_t offset, void*) {
        twice_second_bytes(offset, chunk, static_cast<std::size_t>(size));
      },
      nullptr);
  twice_finish(request);
}

namespace {

// The data file's `length` bytes written at `start` as plain flash writes,
// then read back; `not_erased_hint` explains a difference.
void write_and_verify(const RunRequest& request, std::int32_t start, std::int32_t length,
                      const char* not_erased_hint, CartResult& result) {
  Source source = data_file_source(request);
  watch_data_begin(false);
  progress_start("write", length);
  begin_stage(Stage::writing, Device::rom, start, length);
  write_range(source, start, length, 0, length);
  verify_range(source, start, length, FlashReadBack::unerased, not_erased_hint, result);
}

}  // namespace

void flash_write(const RunRequest& request, const CartInfo& info, CartResult& result) {
  refuse_mask_rom(info);
  refuse_unusable_rom_size(info);
  const std::int32_t start = range_start(request);
  refuse_start_past_end(start, info.rom_size, "the ROM", "written");
  std::int32_t length = range_length(request, request.data_file.size);
  length = length_within_device(RangeUse::flash_write, length, start, info.rom_size);
  length = length_within_file(RangeUse::flash_write, length, request.data_file.size);
  if (start == 0 && length >= static_cast<std::int32_t>(ROM_HEADER_SIZE)) check_file_header(request, result);
  refuse_over_waiting_entry(info, false, start, length, "fw over");
  say("0x%X bytes writeing.\n", static_cast<unsigned>(length));
  // An empty write covers no erase block: there is nothing to erase or keep.
  if (run_options.erase && length > 0) {
    erase_and_write(request, info, start, length, result);
    return;
  }
  write_and_verify(request, start, length,
                   "The flash was not erased there: add --erase to erase the blocks the write covers "
                   "(keeping their other bytes), or run wrenlo fe first.",
                   result);
}

std::int32_t append_start(std::int32_t rom_size, std::uint32_t blank_tail, std::uint32_t cart_variant) {
  const std::uint32_t granule_mask = ~static_cast<std::uint32_t>(APPEND_GRANULE - 1);
  std::uint32_t start = static_cast<std::uint32_t>(rom_size) - (blank_tail & granule_mask);
  if (start != 0 && cart_variant == 0) {
    // These cartridges take appended data only 32 KiB past a 4 MiB boundary.
    const std::uint32_t boundary_mask = ~static_cast<std::uint32_t>(APPEND_BOUNDARY - 1);
    if ((start & (boundary_mask | APPEND_GRANULE)) != start) {
      start = (start + (APPEND_BOUNDARY - 1)) & boundary_mask;
    }
    start |= APPEND_GRANULE;
  }
  return static_cast<std::int32_t>(start);
}

void flash_append(const RunRequest& request, const CartInfo& info, CartResult& result) {
  refuse_mask_rom(info);
  const std::uint32_t blank_tail = loader_rom_end();

  const std::int32_t start = append_start(info.rom_size, blank_tail, info.cart_variant);
  if (wrapped_difference(info.rom_size, start) <= 0) {
    say("No room to append: the append would start at 0x%X, at or past the end of the ROM (0x%X bytes); nothing was "
        "written.\n",
        static_cast<unsigned>(start), static_cast<unsigned>(info.rom_size));
    fail_run(RunFailure::refused);
  }
  const std::int32_t length = length_within_device(RangeUse::flash_write, range_length(request, request.data_file.size),
                                                   start, info.rom_size);
  refuse_over_waiting_entry(info, false, start, length, "fa over");
  say("Start=0x%X  0x%X bytes writeing.\n", static_cast<unsigned>(start), static_cast<unsigned>(length));
  if (length <= 0) return;
  write_and_verify(request, start, length,
                   "The flash was not blank there: the cartridge's data may reach further than it reports.", result);
}

void flash_erase(const CartInfo& info) {
  refuse_mask_rom(info);
  // The block loop would never reach the end of the ROM.
  if (info.rom_size > 0) refuse_unusable_block_size(info);
  refuse_over_waiting_entry(info, false, 0, info.rom_size, "fe over");
  say("Erase START.\n");
  progress_start("erase", info.rom_size);
  begin_stage(Stage::erasing, Device::rom, 0, info.rom_size);
  stage_in_erase_blocks(info.erase_block_size);
  for (std::int64_t offset = 0; offset < info.rom_size; offset += info.erase_block_size) {
    if (offset != 0) at_safe_point();
    loader_erase_block(static_cast<std::uint32_t>(offset));
    stage_moved('E', info.erase_block_size);
    stage_step_done();
  }
  say("\nErase END.\n");
}
