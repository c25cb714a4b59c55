#include "cart/flash_rom.h"

#include <cstdio>
#include <cstring>

#include "cart/device_range.h"
#include "cart/dump_check.h"
#include "cart/dump_name.h"
#include "cart/file_staging.h"
#include "cart/read_twice.h"
#include "cart/recovery_file.h"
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
// file through the staging that every write uses, or a span already staged
// into the recovery file of `fw --erase`.
struct Source {
  const RunRequest* request;
  std::FILE* staged;    // nullptr: the data file
  std::int32_t file_left;
};

Source data_file_source(const RunRequest& request) { return {&request, nullptr, request.data_file.size}; }

// Back to the first byte, for the read-back.
void rewind_source(Source& source) {
  if (source.staged == nullptr) {
    rewind_data_file(*source.request);
    source.file_left = source.request->data_file.size;
  } else if (std::fseek(source.staged, 0, SEEK_SET) != 0) {
    say("\nError: the recovery file cannot be read back; the operation did not complete.\n");
    fail_run(RunFailure::file);
  }
}

// The next `size` bytes at `at`, and the bytes that complete the last word
// as erased bytes.
void next_from_source(Source& source, std::int32_t size, std::uint8_t* at) {
  if (source.staged == nullptr) {
    stage_from_data_file(*source.request, source.file_left, static_cast<std::uint32_t>(size), at);
    return;
  }
  const std::size_t padded = static_cast<std::size_t>(words_for_bytes(static_cast<std::uint32_t>(size))) * 4;
  if (std::fread(at, 1, static_cast<std::size_t>(size), source.staged) != static_cast<std::size_t>(size)) {
    say("\nError: the recovery file ended before its blocks were read; the operation did not complete.\n");
    fail_run(RunFailure::file);
  }
  std::memset(at + size, ERASED_BYTE, padded - static_cast<std::size_t>(size));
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

void append_to_recovery_file(const std::uint8_t* chunk, std::int32_t size, std::int32_t, void* context) {
  if (std::fwrite(chunk, 1, static_cast<std::size_t>(size), static_cast<std::FILE*>(context)) !=
      static_cast<std::size_t>(size)) {
    say("\nError: the recovery file cannot be written; nothing was erased.\n");
    fail_run(RunFailure::file);
  }
}

void keep_chunk(const std::uint8_t* chunk, std::int32_t size, std::int32_t offset, void* context) {
  append_to_recovery_file(chunk, size, offset, context);
  stage_moved('R', size);
}

// The recovery file of `fw --erase`, in one pass: the kept head read from
// the cartridge ("R" marks), the data staged from the data file, the kept
// tail read from the cartridge.
void fill_recovery_file(const RunRequest& request, std::FILE* file, std::int64_t first, std::int64_t head,
                        std::int32_t start, std::int32_t length, std::int64_t tail) {
  begin_stage(Stage::keeping, Device::rom, first, head + length + tail);
  if (head + tail > 0) progress_start("read", head + tail);
  if (head > 0) read_rom(static_cast<std::int32_t>(first), static_cast<std::int32_t>(head), keep_chunk, file);
  std::int32_t file_left = request.data_file.size;
  for (std::int32_t offset = 0; offset < length; offset += ROM_WRITE_CHUNK) {
    const std::int32_t chunk = smaller(length - offset, ROM_WRITE_CHUNK);
    stage_from_data_file(request, file_left, static_cast<std::uint32_t>(chunk), transfer_buffer);
    append_to_recovery_file(transfer_buffer, chunk, offset, file);
  }
  if (tail > 0) read_rom(start + length, static_cast<std::int32_t>(tail), keep_chunk, file);
}

// --erase: the covered erase blocks are kept in the recovery file as they
// must look afterwards (their bytes outside [start, start + length) read
// from the cartridge, the data in place), then erased and written block by
// block: "E", then its "W"s. Each block is whole again before the next is
// erased.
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
  say("Erase 0x%llX bytes from 0x%llX; the 0x%llX bytes around the write are kept.\n", hex(span), hex(first),
      hex(head + tail));

  Source source = data_file_source(request);
  const bool adopted = head + tail == 0 && adopt_recovery_file(request, first, span);
  begin_stage(Stage::keeping, Device::rom, first, span);
  if (!adopted) {
    source.staged = create_recovery_file(first, span);
    fill_recovery_file(request, source.staged, first, head, start, length, tail);
    at_safe_point();  // a stop here drops the unfinished file
    seal_recovery_file();
    rewind_source(source);
  } else {
    at_safe_point();
  }

  watch_data_begin(false);
  begin_stage(Stage::rewriting, Device::rom, first, span);
  stage_in_erase_blocks(block);
  progress_start("erase and write", span);
  for (std::int64_t at = first; at < last_end; at += block) {
    const std::int64_t block_end = at + block < last_end ? at + block : last_end;
    stage_open_block(at);
    loader_erase_block(static_cast<std::uint32_t>(at));
    stage_moved('E', 0);
    at_safe_point();
    write_range(source, static_cast<std::int32_t>(at), static_cast<std::int32_t>(block_end - at),
                static_cast<std::int32_t>(start - at), static_cast<std::int32_t>(end - at));
    stage_open_block(-1);
    if (block_end != last_end) at_safe_point();
  }
  verify_range(source, static_cast<std::int32_t>(first), static_cast<std::int32_t>(span), FlashReadBack::erased,
               nullptr, result);
  if (adopted) finish_data_file(request);  // closed before it is removed
  finish_recovery_file();
}

}  // namespace

void flash_read(const RunRequest& request, const CartInfo& info, CartResult& result) {
  const std::int32_t start = range_start(request);
  refuse_unusable_rom_size(info);
  refuse_start_past_end(start, info.rom_size, "the ROM", "read");
  const std::int32_t length =
      length_within_device(RangeUse::read, range_length(request, info.rom_size), start, info.rom_size);
  name_dump_from_cartridge(request, info, result);  // fr DIR/: the header, before the dump
  watch_data_begin(start == 0);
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
  say("Start=0x%X  0x%X bytes writeing.\n", static_cast<unsigned>(start), static_cast<unsigned>(length));
  if (length <= 0) return;
  write_and_verify(request, start, length,
                   "The flash was not blank there: the cartridge's data may reach further than it reports.", result);
}

void flash_erase(const CartInfo& info) {
  refuse_mask_rom(info);
  // The block loop would never reach the end of the ROM.
  if (info.rom_size > 0) refuse_unusable_block_size(info);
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
