#include "cart/compare_cartridge.h"

#include <cstddef>
#include <cstdint>

#include "cart/backup_memory.h"
#include "cart/cart_info.h"
#include "cart/device_range.h"
#include "cart/dump_check.h"
#include "cart/file_staging.h"
#include "cart/flash_rom.h"
#include "cart/verify.h"
#include "run/messages.h"
#include "run/outside_text.h"
#include "run/progress.h"
#include "run/run_exit.h"
#include "run/transfer_buffer.h"

namespace {

// The cartridge's bytes arrive at the start of the transfer buffer; the
// file's are staged at FILE_AT.
constexpr std::size_t FILE_AT = 0x8000;

// Status 1 for "different", as cmp and diff give it, so a script can tell it
// from "could not compare" (255).
constexpr int DIFFERENT_STATUS = 1;

struct Comparison {
  const RunRequest* request;
  std::int32_t start;
  std::int32_t file_left;
  VerifyTally tally;
};

// One chunk or block of the cartridge, `offset` bytes into the range.
void compare_with_file(Comparison& comparison, const std::uint8_t* cartridge, std::int32_t size, std::int32_t offset) {
  std::uint8_t* from_file = transfer_buffer + FILE_AT;
  stage_from_data_file(*comparison.request, comparison.file_left, static_cast<std::uint32_t>(size), from_file);
  compare_read_back(comparison.tally, static_cast<std::uint32_t>(comparison.start + offset), from_file, cartridge,
                    static_cast<std::size_t>(size));
  watch_data(cartridge, static_cast<std::size_t>(size));
  print_progress(VERIFY_MARK, size);
}

void compare_chunk(const std::uint8_t* chunk, std::int32_t size, std::int32_t offset, void* context) {
  compare_with_file(*static_cast<Comparison*>(context), chunk, size, offset);
}

// The length of the comparison: the file's size unless given, cut with a
// notice to the device and to the file.
std::int32_t compared_length(const RunRequest& request, std::int32_t start, std::int32_t device_size) {
  std::int32_t length = request.length == -1 ? request.data_file_size : request.length;
  const std::int32_t room = device_size - start;
  if (room < length) {
    say("Compare size(0x%X) is too big.\n", static_cast<unsigned>(length));
    length = room;
  }
  if (length > request.data_file_size) {
    say("Compare size is larger than file size.\n");
    length = request.data_file_size;
  }
  say("0x%X bytes comparing.\n", static_cast<unsigned>(length));
  return length;
}

// The verdict; on a difference the hash line of what the cartridge holds
// comes last, then the run ends.
void conclude(const Comparison& comparison, bool flash) {
  if (finish_comparison(comparison.tally, flash)) return;
  describe_data();
  note_run_failure(RunFailure::verify_failed);
  end_run(DIFFERENT_STATUS);
}

}  // namespace

void refuse_nothing_to_compare(const RunRequest& request) {
  if (request.data_file_size == 0) {
    say("%s file is empty: there is nothing to compare.\n", shown_file_name(request.data_file_name));
  } else if (request.length == 0) {
    say("A length of 0 compares no byte: there is nothing to compare.\n");
  } else {
    return;
  }
  fail_run(RunFailure::refused);
}

void flash_compare(const RunRequest& request, const CartInfo& info) {
  const std::int32_t start = request.start_offset == -1 ? 0 : request.start_offset;
  refuse_start_past_end(start, info.rom_size, "the ROM", "compared");
  const std::int32_t length = compared_length(request, start, info.rom_size);
  Comparison comparison{&request, start, request.data_file_size, {}};
  watch_data_begin(false);
  progress_start("verify", length);
  if (length > 0) read_rom(start, length, compare_chunk, &comparison);
  // A mask ROM is never written: what a write would take does not arise.
  conclude(comparison, info.rom_type != ROM_TYPE_MASK);
}

void save_compare(const RunRequest& request, const CartInfo& info) {
  refuse_without_save_memory_for(info, "compared");
  const std::int32_t start = request.start_offset == -1 ? 0 : request.start_offset;
  const std::int32_t block = info.backup_block_size;
  refuse_start_past_end(start, info.backup_size, "the save memory", "compared");
  // The loader reads whole blocks from a block boundary; the last block may
  // be compared in part, so the length need not be whole blocks.
  if ((start & (block - 1)) != 0) {
    say("SAVE read size and offset must be 0x%X boundary.\n", static_cast<unsigned>(block));
    fail_run(RunFailure::refused);
  }
  const std::int32_t length = compared_length(request, start, info.backup_size);
  Comparison comparison{&request, start, request.data_file_size, {}};
  watch_data_begin(false);
  progress_start("verify", length);
  for (std::int64_t offset = 0; offset < length; offset += block) {
    read_save_block(info, start + offset, transfer_buffer);
    const std::int32_t bytes = static_cast<std::int32_t>(length - offset < block ? length - offset : block);
    compare_with_file(comparison, transfer_buffer, bytes, static_cast<std::int32_t>(offset));
  }
  conclude(comparison, false);
}
