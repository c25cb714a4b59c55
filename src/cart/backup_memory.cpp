#include "cart/backup_memory.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "cart/device_range.h"
#include "cart/dump_check.h"
#include "cart/dump_name.h"
#include "cart/file_staging.h"
#include "cart/read_twice.h"
#include "cart/staging_layout.h"
#include "cart/verify.h"
#include "cart/save_backup.h"
#include "cart/save_copy_record.h"
#include "cart/change_journal.h"
#include "cart/flash_rom.h"
#include "link/loader_commands.h"
#include "run/data_file.h"
#include "run/messages.h"
#include "run/progress.h"
#include "run/run_exit.h"
#include "run/run_options.h"
#include "run/transfer_buffer.h"
#include "run/transfer_stage.h"

namespace {

void refuse_without_save_memory(const CartInfo& info, const char* done) {
  if (info.backup_size > 0) return;
  if (info.backup_type == BACKUP_NONE) {
    say("This cartridge has no save memory; nothing was %s.\n", done);
  } else {
    say("This cartridge reports save memory of an unknown type (0x%X); nothing was %s.\n",
        static_cast<unsigned>(info.backup_type), done);
  }
  fail_run(RunFailure::refused);
}

// One block of the save memory, `offset` bytes into it, read into `into`.
void read_block(const CartInfo& info, std::int64_t offset, std::uint8_t* into) {
  loader_backup_read(info.backup_type, static_cast<std::uint32_t>(offset),
                     static_cast<std::uint32_t>(info.backup_block_size), into);
}

void write_block(const CartInfo& info, std::int64_t offset, const std::uint8_t* from) {
  loader_backup_write(info.backup_type, static_cast<std::uint32_t>(offset),
                      static_cast<std::uint32_t>(info.backup_block_size), from);
}

// The range a write of `length` bytes at `start` replaces: whole blocks.
std::int32_t whole_blocks(std::int32_t length, std::int32_t block) {
  return static_cast<std::int32_t>((static_cast<std::int64_t>(length) + block - 1) / block * block);
}

// Reads the blocks a write will replace into the transfer buffer (a save
// is at most the whole buffer), and keeps the user's copy of them in the
// state directory unless --no-backup, before anything is written.
void read_replaced_blocks(const CartInfo& info, const std::vector<std::uint8_t>& header, std::int32_t start,
                          std::int32_t range) {
  if (run_options.save_backup) {
    say("Keeping a copy of the 0x%X bytes of the save this write replaces.\n", static_cast<unsigned>(range));
  }
  progress_start("backup", range);
  begin_stage(Stage::keeping, Device::save, start, range);
  in_blocks(range, info.backup_block_size, [&](std::int64_t offset, std::int32_t) {
    read_block(info, start + offset, transfer_buffer + offset);
    stage_moved('R', info.backup_block_size);
  });
  start_new_line();
  if (!run_options.save_backup) return;
  keep_save_backup(transfer_buffer, static_cast<std::size_t>(range),
                   save_copy_record(info, header, static_cast<std::uint32_t>(start), transfer_buffer,
                                    static_cast<std::size_t>(range)));
}

// sw given a save copy: the numbers are the record's, never others typed.
void refuse_other_numbers(const RunRequest& request, const SaveCopyRecord& copy) {
  const bool other_start = request.start_offset != -1 && static_cast<std::uint32_t>(request.start_offset) != copy.offset;
  const bool other_length = request.length != -1 && static_cast<std::uint32_t>(request.length) != copy.length;
  if (!other_start && !other_length) return;
  say("Refused: %s is the save copy of 0x%X bytes at 0x%X of the save, and goes back only there: %s; nothing was "
      "written.\n",
      request.data_file.name, static_cast<unsigned>(copy.length), static_cast<unsigned>(copy.offset),
      save_restore_command(request.data_file.name).c_str());
  fail_run(RunFailure::refused);
}

// A save copy goes back only to the cartridge its record names.
void refuse_other_cartridge(const RunRequest& request, const CartInfo& info, const std::vector<std::uint8_t>& header,
                            const SaveCopyRecord& copy) {
  const SaveCopyRecord plugged = save_copy_record(info, header, copy.offset, nullptr, 0);
  const std::string difference = cartridge_difference(copy, plugged);
  if (difference.empty()) return;
  say("Refused: the save copy %s belongs to another cartridge (%s); this cartridge is %s, the copy's %s; nothing was "
      "written.\n",
      request.data_file.name, difference.c_str(), cartridge_words(plugged).c_str(), cartridge_words(copy).c_str());
  fail_run(RunFailure::refused);
}

// The journal's blocks of a save: a few save blocks each, so a large save
// of small blocks is not a record per block.
constexpr std::int32_t SAVE_JOURNAL_BLOCK = 0x1000;

// The bytes that bind an sw's entry to the cartridge (its ROM header), read
// before the blocks it replaces fill the transfer buffer (the ROM's chunks
// arrive at its start).
std::vector<std::uint8_t> read_identity_bytes(const CartInfo& info, std::int32_t start, std::int32_t range) {
  const IdentityBytes identity = identity_bytes_for(JournalKind::save_write, info.rom_size, start, range);
  std::vector<std::uint8_t> bytes(identity.length);
  if (identity.length > 0) {
    read_rom(static_cast<std::int32_t>(identity.at), static_cast<std::int32_t>(identity.length),
             [](const std::uint8_t* chunk, std::int32_t size, std::int32_t offset, void* context) {
               std::memcpy(static_cast<std::uint8_t*>(context) + offset, chunk, static_cast<std::size_t>(size));
             },
             bytes.data());
  }
  return bytes;
}

// The entry of an sw: the range as it was (in the transfer buffer) and as
// the write must leave it (`wanted`).
void record_save_change(const CartInfo& info, const std::vector<std::uint8_t>& identity_bytes, std::int32_t start,
                        std::int32_t range, const std::uint8_t* wanted) {
  std::int32_t block = info.backup_block_size > SAVE_JOURNAL_BLOCK ? info.backup_block_size : SAVE_JOURNAL_BLOCK;
  if (block > range) block = range;
  start_change_entry(JournalKind::save_write, cartridge_identity(info, identity_bytes), start, range,
                     static_cast<std::uint32_t>(block), true, true);
  for (std::int32_t offset = 0, index = 0; offset < range; offset += block, ++index) {
    add_change_block(static_cast<std::uint32_t>(index), transfer_buffer + offset, wanted + offset, nullptr, nullptr);
  }
  seal_change_entry(info.backup_block_size);
}

// Writes `length` bytes of `data` (whole blocks; the last may hold fewer
// bytes of the file, `watched` of the range are the file's) at `start`, then
// reads them back.
void write_save_blocks(const CartInfo& info, std::int32_t start, std::int32_t length, const std::uint8_t* data,
                       bool watched) {
  const std::int32_t block = info.backup_block_size;
  if (watched) watch_data_begin(false);
  progress_start("write", length);
  begin_stage(Stage::writing, Device::save, start, length);
  in_blocks(length, block, [&](std::int64_t offset, std::int32_t from_file) {
    // The file's bytes only; the rest of a last block is the cartridge's own, written back.
    if (watched) watch_data(data + offset, static_cast<std::size_t>(from_file));
    // The next block waits for the loader's acknowledgement of this one.
    change_begins();
    write_block(info, start + offset, data + offset);
    stage_moved('W', from_file);
  });
}

void verify_save(const CartInfo& info, std::int32_t start, std::int32_t length, const std::uint8_t* wanted,
                 CartResult& result) {
  if (!run_options.verify) {
    result.verify = VerifyResult::skipped;
    return;
  }
  if (length == 0) return;
  const std::int32_t block = info.backup_block_size;
  progress_start("verify", length);
  VerifyTally tally;
  begin_stage(Stage::verifying, Device::save, start, length);
  in_blocks(length, block, [&](std::int64_t offset, std::int32_t) {
    read_block(info, start + offset, transfer_buffer);
    compare_read_back(tally, static_cast<std::uint32_t>(start + offset), wanted + offset, transfer_buffer,
                      static_cast<std::size_t>(block));
    stage_moved(VERIFY_MARK, block);
  });
  finish_verify(tally, FlashReadBack::not_flash, nullptr, result);
}

}  // namespace

void refuse_without_save_memory_for(const CartInfo& info, const char* done) { refuse_without_save_memory(info, done); }

void read_save_block(const CartInfo& info, std::int64_t offset, std::uint8_t* into) { read_block(info, offset, into); }

void save_read(const RunRequest& request, const CartInfo& info, CartResult& result) {
  const std::int32_t start = range_start(request);
  refuse_without_save_memory(info, "read");
  refuse_start_past_end(start, info.backup_size, "the save memory", "read");
  const std::int32_t length =
      length_within_device(RangeUse::read, range_length(request, info.backup_size), start, info.backup_size);
  name_dump_from_cartridge(request, info, result);  // sr DIR/: named after the cartridge's header
  say("0x%X bytes reading.\n", static_cast<unsigned>(length));

  // Whole blocks cross the link; the file gets exactly the bytes asked for.
  watch_data_begin(false);
  progress_start("read", length);
  begin_stage(Stage::reading, Device::save, start, length);
  stage_reads_into(request);
  twice_begin(request, result, Device::save, start, length);
  in_blocks(length, info.backup_block_size, [&](std::int64_t offset, std::int32_t bytes) {
    read_block(info, start + offset, transfer_buffer);
    write_data_file(request, transfer_buffer, static_cast<std::size_t>(bytes));
    watch_data(transfer_buffer, static_cast<std::size_t>(bytes));
    twice_first_bytes(offset, transfer_buffer, static_cast<std::size_t>(bytes));
    stage_moved('R', bytes);
  });
  if (!twice_read_again(request)) return;
  twice_begin_second_read(request);
  in_blocks(length, info.backup_block_size, [&](std::int64_t offset, std::int32_t bytes) {
    read_block(info, start + offset, transfer_buffer);
    twice_second_bytes(offset, transfer_buffer, static_cast<std::size_t>(bytes));
  });
  twice_finish(request);
}

void save_write(const RunRequest& request, const CartInfo& info, CartResult& result) {
  SaveCopyRecord copy;
  const bool from_copy = save_copy_given(request.data_file.name, &copy);
  std::vector<std::uint8_t> identity;
  if (from_copy) {
    refuse_other_numbers(request, copy);
    identity = read_identity_bytes(info, static_cast<std::int32_t>(copy.offset), static_cast<std::int32_t>(copy.length));
    refuse_other_cartridge(request, info, identity, copy);
  }
  const std::int32_t start = from_copy ? static_cast<std::int32_t>(copy.offset) : range_start(request);
  const std::int32_t block = info.backup_block_size;
  refuse_without_save_memory(info, "written");
  refuse_start_past_end(start, info.backup_size, "the save memory", "written");
  std::int32_t length = length_within_device(RangeUse::save_write, range_length(request, request.data_file.size),
                                             start, info.backup_size);
  // The loader writes whole blocks only; checked after the clamp and before
  // anything is sent. A length taken from the file may end inside a block:
  // that block is merged like the last one of a length past the file's end.
  const bool length_given = request.length != -1;
  if ((length_given && (length & (block - 1)) != 0) || (start & (block - 1)) != 0) {
    say("SAVE read size and offset must be 0x%X boundary.\n", static_cast<unsigned>(block));
    fail_run(RunFailure::refused);
  }
  // Only bytes of the file are written; a last block the file fills in part
  // keeps the rest of what the cartridge holds.
  length = length_within_file(RangeUse::save_write, length, request.data_file.size);
  const std::int32_t range = whole_blocks(length, block);
  refuse_over_waiting_entry(info, true, start, length > 0 ? range : 0, "sw over");
  if (length == 0) {
    say("0x%X bytes writeing.\n", static_cast<unsigned>(length));
    return;
  }
  if (!from_copy) identity = read_identity_bytes(info, start, range);
  read_replaced_blocks(info, identity, start, range);
  // The range as the write must leave it: the file's bytes, then the rest
  // of a last block the file fills in part as the cartridge holds it.
  std::vector<std::uint8_t> wanted(static_cast<std::size_t>(range) + 4);
  std::memcpy(wanted.data(), transfer_buffer, static_cast<std::size_t>(range));
  std::int32_t file_left = request.data_file.size;
  stage_from_data_file(request, file_left, static_cast<std::uint32_t>(length), wanted.data());
  std::memcpy(wanted.data() + length, transfer_buffer + length, static_cast<std::size_t>(range - length));
  // The copy's bytes were checked against its record; the ones read now must be those too.
  if (from_copy && save_copy_record(info, identity, copy.offset, wanted.data(), static_cast<std::size_t>(length)).sha256 !=
                       copy.sha256) {
    say("Refused: the save copy %s changed while it was read; nothing was written.\n", request.data_file.name);
    fail_run(RunFailure::refused);
  }
  record_save_change(info, identity, start, range, wanted.data());
  say("0x%X bytes writeing.\n", static_cast<unsigned>(length));
  write_save_blocks(info, start, length, wanted.data(), true);
  verify_save(info, start, length, wanted.data(), result);
  finish_change_entry();
}

void finish_save_entry(const CartInfo& info, JournalEntry& entry, bool undo, CartResult& result) {
  const std::int32_t start = static_cast<std::int32_t>(entry.start);
  const std::int32_t range = static_cast<std::int32_t>(entry.length);
  std::vector<std::uint8_t> wanted(static_cast<std::size_t>(range));
  for (std::uint32_t index = 0; index < entry.block_count; ++index) {
    std::string why;
    if (!read_journal_block(entry, !undo, index, wanted.data() + static_cast<std::size_t>(index) * entry.block_size,
                            &why)) {
      say("Error: the journal entry %s cannot be read (%s); nothing was written.\n", entry.id.c_str(), why.c_str());
      fail_run(RunFailure::file);
    }
  }
  // From the first block not yet written (put back, for an undo): the one
  // in progress is written again whole.
  const std::vector<bool>& done = undo ? entry.undone : entry.finished;
  std::uint32_t first = 0;
  while (first < entry.block_count && done[first]) ++first;
  const std::int32_t from = static_cast<std::int32_t>(first * entry.block_size);
  follow_entry(&entry, first, info.backup_block_size, undo);
  write_save_blocks(info, start + from, range - from, wanted.data() + from, false);
  set_stage_step_hook(nullptr);
  verify_save(info, start, range, wanted.data(), result);
}
