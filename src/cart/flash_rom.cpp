#include "cart/flash_rom.h"

#include <cstring>

#include "cart/device_range.h"
#include "cart/dump_check.h"
#include "cart/file_staging.h"
#include "cart/rom_header.h"
#include "cart/verify.h"
#include "link/link.h"
#include "link/loader_commands.h"
#include "link/protocol_sizes.h"
#include "run/data_file.h"
#include "run/messages.h"
#include "run/progress.h"
#include "run/run_exit.h"
#include "run/run_options.h"
#include "run/run_report.h"
#include "run/transfer_buffer.h"

namespace {

// The transfer buffer during a flash command: every chunk is staged at its
// start; a read-back compares against bytes staged at EXPECTED_AT; the
// bytes --erase keeps around a write wait from KEPT_AT on.
constexpr std::size_t EXPECTED_AT = 0x8000;
constexpr std::size_t KEPT_AT = 0x10000;
constexpr std::int64_t KEPT_ROOM = static_cast<std::int64_t>(TRANSFER_BUFFER_SIZE - KEPT_AT);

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

}  // namespace

void read_rom(std::int32_t start, std::int32_t length, ChunkTaker take, void* context) {
  loader_rom_read(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(length));
  std::int32_t done = 0;
  do {
    const std::int32_t chunk = length - done >= ROM_READ_CHUNK ? ROM_READ_CHUNK : length - done;
    loader_rom_read_chunk(transfer_buffer, static_cast<std::uint32_t>(chunk));
    take(transfer_buffer, chunk, done, context);
    done += chunk;
  } while (done != length);
}

namespace {

void write_chunk_to_file(const std::uint8_t* chunk, std::int32_t size, std::int32_t, void* context) {
  dump_chunk(*static_cast<const RunRequest*>(context), chunk, static_cast<std::size_t>(size));
  print_progress('R', size);
}

void keep_chunk(const std::uint8_t* chunk, std::int32_t size, std::int32_t offset, void* context) {
  std::memcpy(static_cast<std::uint8_t*>(context) + offset, chunk, static_cast<std::size_t>(size));
  print_progress('R', size);
}

// One range of the ROM that a command writes, and where its bytes come
// from: the data file, or bytes kept in the transfer buffer.
struct WrittenRange {
  std::int32_t start;
  std::int32_t length;
  const std::uint8_t* kept;  // nullptr: the data file, from its first byte
};

// Stages `size` bytes of a range, from `offset` on, at `at`; the bytes that
// complete the last word are erased bytes.
void stage_range(const RunRequest& request, const WrittenRange& range, std::int32_t& file_left, std::int32_t offset,
                 std::int32_t size, std::uint8_t* at) {
  if (range.kept == nullptr) {
    stage_from_data_file(request, file_left, static_cast<std::uint32_t>(size), at);
    return;
  }
  const std::size_t padded = static_cast<std::size_t>(words_for_bytes(static_cast<std::uint32_t>(size))) * 4;
  std::memcpy(at, range.kept + offset, static_cast<std::size_t>(size));
  std::memset(at + size, ERASED_BYTE, padded - static_cast<std::size_t>(size));
}

// The flash write and its data phase: chunks of at most ROM_WRITE_CHUNK
// bytes, one "W" each; a length of 0 still sends one empty chunk.
void write_range(const RunRequest& request, const WrittenRange& range) {
  loader_flash_write(static_cast<std::uint32_t>(range.start), static_cast<std::uint32_t>(range.length));
  std::int32_t file_left = request.data_file_size;
  std::int32_t done = 0;
  do {
    const std::int32_t chunk = range.length - done >= ROM_WRITE_CHUNK ? ROM_WRITE_CHUNK : range.length - done;
    stage_range(request, range, file_left, done, chunk, transfer_buffer);
    loader_flash_write_chunk(transfer_buffer, static_cast<std::uint32_t>(chunk));
    // The bytes asked for, not the kept bytes around them nor the word's padding.
    if (range.kept == nullptr) watch_data(transfer_buffer, static_cast<std::size_t>(chunk));
    print_progress('W', chunk);
    done += chunk;
  } while (done != range.length);
}

struct CheckedRange {
  const RunRequest* request;
  const WrittenRange* range;
  std::int32_t file_left;
  VerifyTally* tally;
};

void check_chunk(const std::uint8_t* chunk, std::int32_t size, std::int32_t offset, void* context) {
  CheckedRange& checked = *static_cast<CheckedRange*>(context);
  std::uint8_t* expected = transfer_buffer + EXPECTED_AT;
  stage_range(*checked.request, *checked.range, checked.file_left, offset, size, expected);
  compare_read_back(*checked.tally, static_cast<std::uint32_t>(checked.range->start + offset), expected, chunk,
                    static_cast<std::size_t>(size));
  print_progress(VERIFY_MARK, size);
}

// Reads every written range back and compares it with what was sent; ends
// the run when they differ. Nothing to read after an empty write.
void verify_ranges(const RunRequest& request, const WrittenRange* ranges, int count, const char* not_erased_hint) {
  if (!run_options.verify) {
    run_report.verify = VerifyResult::skipped;
    return;
  }
  std::int64_t total = 0;
  for (int i = 0; i < count; ++i) total += ranges[i].length;
  if (total == 0) return;
  progress_start("verify", total);
  VerifyTally tally;
  for (int i = 0; i < count; ++i) {
    if (ranges[i].length == 0) continue;
    if (ranges[i].kept == nullptr) rewind_data_file(request);
    CheckedRange checked{&request, &ranges[i], request.data_file_size, &tally};
    read_rom(ranges[i].start, ranges[i].length, check_chunk, &checked);
  }
  finish_verify(tally, not_erased_hint);
}

// Erases the blocks from `from` up to `to`, one "E" each. 64-bit, so an end
// near 2 GiB cannot overflow the offset.
void erase_blocks(std::int64_t from, std::int64_t to, std::int64_t block) {
  for (std::int64_t offset = from; offset < to; offset += block) {
    loader_erase_block(static_cast<std::uint32_t>(offset));
    print_progress('E', block);
  }
}

// --erase: keeps the bytes of the covered erase blocks that lie outside
// [start, start + length), erases those blocks, and returns the ranges to
// write: the kept head, the data, the kept tail.
int erase_blocks_around(const CartInfo& info, std::int32_t start, std::int32_t length, WrittenRange (&ranges)[3]) {
  if (length == 0) return 1;  // no block is covered
  const std::int64_t block = info.erase_block_size;
  if (block <= 0) {
    say("Error: the cartridge reports an erase block size of 0x%X; nothing was erased.\n",
        static_cast<unsigned>(info.erase_block_size));
    fail_run(RunFailure::cartridge);
  }
  const std::int64_t end = static_cast<std::int64_t>(start) + length;
  const std::int64_t first = start / block * block;
  std::int64_t last_end = (end + block - 1) / block * block;
  if (last_end > info.rom_size) last_end = info.rom_size;
  const std::int64_t head = start - first;
  const std::int64_t tail = last_end - end;
  if (head + tail > KEPT_ROOM) {
    say("The cartridge's erase block of 0x%X bytes is too large to keep the bytes around the write; nothing was "
        "written. Use wrenlo fe first, then write without --erase.\n",
        static_cast<unsigned>(info.erase_block_size));
    fail_run(RunFailure::refused);
  }
  say("Erase 0x%llX bytes from 0x%llX; the 0x%llX bytes around the write are kept.\n",
      static_cast<unsigned long long>(last_end - first), static_cast<unsigned long long>(first),
      static_cast<unsigned long long>(head + tail));

  std::uint8_t* kept = transfer_buffer + KEPT_AT;
  if (head + tail > 0) progress_start("read", head + tail);
  if (head > 0) read_rom(static_cast<std::int32_t>(first), static_cast<std::int32_t>(head), keep_chunk, kept);
  if (tail > 0) read_rom(static_cast<std::int32_t>(end), static_cast<std::int32_t>(tail), keep_chunk, kept + head);
  progress_start("erase", last_end - first);
  erase_blocks(first, last_end, block);

  int count = 0;
  if (head > 0) ranges[count++] = {static_cast<std::int32_t>(first), static_cast<std::int32_t>(head), kept};
  ranges[count++] = {start, length, nullptr};
  if (tail > 0) ranges[count++] = {static_cast<std::int32_t>(end), static_cast<std::int32_t>(tail), kept + head};
  return count;
}

}  // namespace

void flash_read(const RunRequest& request, const CartInfo& info) {
  std::int32_t length = request.length == -1 ? info.rom_size : request.length;
  const std::int32_t start = request.start_offset == -1 ? 0 : request.start_offset;
  refuse_unusable_rom_size(info);
  refuse_start_past_end(start, info.rom_size, "the ROM", "read");
  length = read_length_within(length, start, info.rom_size);
  watch_data_begin(start == 0);
  if (start == 0 && length == info.rom_size) watch_whole_rom(length);  // reads the database, if any, before reading
  say("0x%X bytes reading.\n", static_cast<unsigned>(length));
  progress_start("read", length);
  read_rom(start, length, write_chunk_to_file, const_cast<void*>(static_cast<const void*>(&request)));
  finish_dump(request);
}

void flash_write(const RunRequest& request, const CartInfo& info) {
  refuse_mask_rom(info);
  refuse_unusable_rom_size(info);
  std::int32_t length = request.length == -1 ? request.data_file_size : request.length;
  const std::int32_t start = request.start_offset == -1 ? 0 : request.start_offset;
  refuse_start_past_end(start, info.rom_size, "the ROM", "written");
  const std::int32_t room = info.rom_size - start;
  if (room < length) {
    say("Write size(0x%X) is too big.\n", static_cast<unsigned>(length));
    length = room;
  }
  if (length > request.data_file_size) {
    say("Write size is larger than file size.\n");
    length = request.data_file_size;
  }
  if (start == 0 && length >= static_cast<std::int32_t>(ROM_HEADER_SIZE)) check_file_header(request);
  say("0x%X bytes writeing.\n", static_cast<unsigned>(length));

  WrittenRange ranges[3] = {{start, length, nullptr}};
  const int count = run_options.erase ? erase_blocks_around(info, start, length, ranges) : 1;
  std::int64_t total = 0;
  for (int i = 0; i < count; ++i) total += ranges[i].length;
  watch_data_begin(false);
  progress_start("write", total);
  for (int i = 0; i < count; ++i) write_range(request, ranges[i]);
  verify_ranges(request, ranges, count,
                run_options.erase ? nullptr
                                  : "The flash was not erased there: add --erase to erase the blocks the write covers "
                                    "(keeping their other bytes), or run wrenlo fe first.");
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

void flash_append(const RunRequest& request, const CartInfo& info) {
  refuse_mask_rom(info);
  const std::uint32_t blank_tail = loader_rom_end();

  std::int32_t length = request.length == -1 ? request.data_file_size : request.length;
  const std::int32_t start = append_start(info.rom_size, blank_tail, info.cart_variant);
  const std::int32_t room = wrapped_difference(info.rom_size, start);
  if (room <= 0) {
    say("No room to append: the append would start at 0x%X, at or past the end of the ROM (0x%X bytes); nothing was "
        "written.\n",
        static_cast<unsigned>(start), static_cast<unsigned>(info.rom_size));
    fail_run(RunFailure::refused);
  }
  if (room < length) {
    say("Write size(0x%X) is too big.\n", static_cast<unsigned>(length));
    length = room;
  }
  say("Start=0x%X  0x%X bytes writeing.\n", static_cast<unsigned>(start), static_cast<unsigned>(length));
  if (length <= 0) return;

  const WrittenRange range{start, length, nullptr};
  watch_data_begin(false);
  progress_start("write", length);
  write_range(request, range);
  verify_ranges(request, &range, 1,
                "The flash was not blank there: the cartridge's data may reach further than it reports.");
}

void flash_erase(const CartInfo& info) {
  refuse_mask_rom(info);
  if (info.rom_size > 0 && info.erase_block_size <= 0) {
    // The block loop would never reach the end of the ROM.
    say("Error: the cartridge reports an erase block size of 0x%X; nothing was erased.\n",
        static_cast<unsigned>(info.erase_block_size));
    fail_run(RunFailure::cartridge);
  }
  say("Erase START.\n");
  progress_start("erase", info.rom_size);
  erase_blocks(0, info.rom_size, info.erase_block_size);
  say("\nErase END.\n");
}
