#include "cart/backup_memory.h"

#include <cstdio>
#include <cstring>

#include "cart/device_range.h"
#include "cart/dump_check.h"
#include "cart/dump_name.h"
#include "cart/file_staging.h"
#include "cart/read_twice.h"
#include "cart/staging_layout.h"
#include "cart/verify.h"
#include "cart/save_backup.h"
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

// Reads the blocks a write will replace and keeps them in the state
// directory, before anything is written. Refuses the write when they
// cannot be kept.
void back_up_save(const CartInfo& info, std::int32_t start, std::int32_t length) {
  const std::int32_t range = whole_blocks(length, info.backup_block_size);
  say("Keeping a copy of the 0x%X bytes of the save this write replaces.\n", static_cast<unsigned>(range));
  progress_start("backup", range);
  // The whole range fits the transfer buffer (a save is at most 1 MiB), so
  // it is named by its CRC32 and compared with the copies already kept
  // before a file is made.
  begin_stage(Stage::keeping, Device::save, start, range);
  in_blocks(range, info.backup_block_size, [&](std::int64_t offset, std::int32_t) {
    read_block(info, start + offset, transfer_buffer + offset);
    stage_moved('R', info.backup_block_size);
  });
  start_new_line();
  keep_save_backup(transfer_buffer, static_cast<std::size_t>(range), start);
}

void verify_save(const RunRequest& request, const CartInfo& info, std::int32_t start, std::int32_t length,
                 CartResult& result) {
  if (!run_options.verify) {
    result.verify = VerifyResult::skipped;
    return;
  }
  if (length == 0) return;
  const std::int32_t block = info.backup_block_size;
  progress_start("verify", length);
  rewind_data_file(request);
  std::int32_t file_left = request.data_file.size;
  VerifyTally tally;
  begin_stage(Stage::verifying, Device::save, start, length);
  in_blocks(length, block, [&](std::int64_t offset, std::int32_t bytes) {
    read_block(info, start + offset, transfer_buffer);
    std::uint8_t* expected = transfer_buffer + EXPECTED_AT;
    if (bytes == block) {
      stage_from_data_file(request, file_left, static_cast<std::uint32_t>(block), expected);
    } else {
      expected = transfer_buffer + MERGED_AT;  // the last block, as it was sent
    }
    compare_read_back(tally, static_cast<std::uint32_t>(start + offset), expected, transfer_buffer,
                      static_cast<std::size_t>(block));
    stage_moved(VERIFY_MARK, block);
  });
  finish_verify(tally, FlashReadBack::not_flash, nullptr, result);
}

// Stages the block at `offset` for writing and returns where it is: whole
// from the data file, or, when the file fills only `from_file` bytes of it,
// merged at MERGED_AT with what the cartridge holds.
const std::uint8_t* stage_block(const RunRequest& request, const CartInfo& info, std::int32_t& file_left,
                                std::int64_t offset, std::int32_t from_file) {
  const std::int32_t block = info.backup_block_size;
  if (from_file == block) {
    stage_from_data_file(request, file_left, static_cast<std::uint32_t>(block), transfer_buffer);
    return transfer_buffer;
  }
  std::uint8_t* merged = transfer_buffer + MERGED_AT;
  read_block(info, offset, merged);
  stage_from_data_file(request, file_left, static_cast<std::uint32_t>(from_file), transfer_buffer + SCRATCH_AT);
  std::memcpy(merged, transfer_buffer + SCRATCH_AT, static_cast<std::size_t>(from_file));
  return merged;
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
  const std::int32_t start = range_start(request);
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
  if (run_options.save_backup && length > 0) back_up_save(info, start, length);
  say("0x%X bytes writeing.\n", static_cast<unsigned>(length));

  std::int32_t file_left = request.data_file.size;
  watch_data_begin(false);
  progress_start("write", length);
  begin_stage(Stage::writing, Device::save, start, length);
  in_blocks(length, block, [&](std::int64_t offset, std::int32_t from_file) {
    const std::uint8_t* data = stage_block(request, info, file_left, start + offset, from_file);
    // The file's bytes only; the rest of a last block is the cartridge's own, written back.
    watch_data(data, static_cast<std::size_t>(from_file));
    // The next block waits for the loader's acknowledgement of this one.
    write_block(info, start + offset, data);
    stage_moved('W', from_file);
  });
  verify_save(request, info, start, length, result);
}
