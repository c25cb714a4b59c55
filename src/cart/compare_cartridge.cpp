#include "cart/compare_cartridge.h"

#include <cstddef>
#include <cstdint>

#include "cart/backup_memory.h"
#include "cart/cart_info.h"
#include "cart/device_range.h"
#include "cart/dump_check.h"
#include "cart/file_staging.h"
#include "cart/flash_rom.h"
#include "cart/staging_layout.h"
#include "cart/verify.h"
#include "run/messages.h"
#include "run/outside_text.h"
#include "run/progress.h"
#include "run/run_exit.h"
#include "run/transfer_buffer.h"
#include "run/transfer_stage.h"

namespace {

struct Comparison {
  const RunRequest* request;
  std::int32_t start;
  std::int32_t file_left;
  VerifyTally tally;
};

// One chunk or block of the cartridge, `offset` bytes into the range.
void compare_with_file(Comparison& comparison, const std::uint8_t* cartridge, std::int32_t size, std::int32_t offset) {
  std::uint8_t* from_file = transfer_buffer + EXPECTED_AT;
  stage_from_data_file(*comparison.request, comparison.file_left, static_cast<std::uint32_t>(size), from_file);
  compare_read_back(comparison.tally, static_cast<std::uint32_t>(comparison.start + offset), from_file, cartridge,
                    static_cast<std::size_t>(size));
  watch_data(cartridge, static_cast<std::size_t>(size));
  stage_moved(VERIFY_MARK, size);
}

void compare_chunk(const std::uint8_t* chunk, std::int32_t size, std::int32_t offset, void* context) {
  compare_with_file(*static_cast<Comparison*>(context), chunk, size, offset);
}

// The length of the comparison: the file's size unless given, cut with a
// notice to the device and to the file.
std::int32_t compared_length(const RunRequest& request, std::int32_t start, std::int32_t device_size) {
  std::int32_t length = range_length(request, request.data_file.size);
  length = length_within_device(RangeUse::compare, length, start, device_size);
  length = length_within_file(RangeUse::compare, length, request.data_file.size);
  say("0x%X bytes comparing.\n", static_cast<unsigned>(length));
  return length;
}

// The verdict: true when the two are the same.
bool conclude(const Comparison& comparison, bool flash, CartResult& result) {
  return finish_comparison(comparison.tally, flash, result);
}

}  // namespace

void refuse_nothing_to_compare(const RunRequest& request) {
  if (request.data_file.size == 0) {
    say("%s file is empty: there is nothing to compare.\n", shown_file_name(request.data_file.name));
  } else if (request.length == 0) {
    say("A length of 0 compares no byte: there is nothing to compare.\n");
  } else {
    return;
  }
  fail_run(RunFailure::refused);
}

bool flash_compare(const RunRequest& request, const CartInfo& info, CartResult& result) {
  const std::int32_t start = range_start(request);
  refuse_start_past_end(start, info.rom_size, "the ROM", "compared");
  const std::int32_t length = compared_length(request, start, info.rom_size);
  Comparison comparison{&request, start, request.data_file.size, {}};
  watch_data_begin(false);
  progress_start("verify", length);
  begin_stage(Stage::comparing, Device::rom, start, length);
  if (length > 0) read_rom(start, length, compare_chunk, &comparison);
  // A mask ROM is never written: what a write would take does not arise.
  return conclude(comparison, info.rom_type != ROM_TYPE_MASK, result);
}

bool save_compare(const RunRequest& request, const CartInfo& info, CartResult& result) {
  refuse_without_save_memory_for(info, "compared");
  const std::int32_t start = range_start(request);
  const std::int32_t block = info.backup_block_size;
  refuse_start_past_end(start, info.backup_size, "the save memory", "compared");
  // The loader reads whole blocks from a block boundary; the last block may
  // be compared in part, so the length need not be whole blocks.
  if ((start & (block - 1)) != 0) {
    say("SAVE read size and offset must be 0x%X boundary.\n", static_cast<unsigned>(block));
    fail_run(RunFailure::refused);
  }
  const std::int32_t length = compared_length(request, start, info.backup_size);
  Comparison comparison{&request, start, request.data_file.size, {}};
  watch_data_begin(false);
  progress_start("verify", length);
  begin_stage(Stage::comparing, Device::save, start, length);
  in_blocks(length, block, [&](std::int64_t offset, std::int32_t bytes) {
    read_save_block(info, start + offset, transfer_buffer);
    compare_with_file(comparison, transfer_buffer, bytes, static_cast<std::int32_t>(offset));
  });
  return conclude(comparison, false, result);
}
