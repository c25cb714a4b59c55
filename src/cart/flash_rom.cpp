#include "cart/flash_rom.h"

#include <cstdio>

#include "cart/file_staging.h"
#include "link/byte_order.h"
#include "link/link.h"
#include "run/data_file.h"
#include "run/messages.h"
#include "run/progress.h"
#include "run/run_exit.h"
#include "run/transfer_buffer.h"

namespace {

// Sizes are signed 32-bit numbers on the cartridge's side; differences are
// taken modulo 2^32 as the cartridge would, never as C++ overflow.
std::int32_t wrapped_difference(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// A negative length can only come from a ROM size of 2 GiB or more, which no
// cartridge has: refuse it rather than stream an unbounded transfer.
void refuse_negative_length(std::int32_t length, const CartInfo& info) {
  if (length >= 0) return;
  say("Error: the cartridge reports a ROM size of 0x%X, which cannot be transferred; nothing was sent.\n",
              static_cast<unsigned>(info.rom_size));
  fail_run(RunFailure::cartridge);
}

// The data phase of LC_FLASH_WRITE: the file in chunks of at most
// ROM_WRITE_CHUNK bytes, one "W" each; a length of 0 still sends one
// empty chunk.
void send_file_chunks(const RunRequest& request, std::int32_t length) {
  std::int32_t file_left = request.data_file_size;
  std::int32_t remaining = length;
  do {
    const std::int32_t chunk = remaining >= ROM_WRITE_CHUNK ? ROM_WRITE_CHUNK : remaining;
    stage_from_data_file(request, file_left, static_cast<std::uint32_t>(chunk));
    send_words(transfer_buffer, words_for_bytes(static_cast<std::uint32_t>(chunk)));
    print_progress('W');
    remaining -= chunk;
  } while (remaining != 0);
}

}  // namespace

void flash_read(const RunRequest& request, const CartInfo& info) {
  const std::int32_t length = request.length == -1 ? info.rom_size : request.length;
  const std::int32_t start = request.start_offset == -1 ? 0 : request.start_offset;
  refuse_negative_length(length, info);
  say("0x%X bytes reading.\n", static_cast<unsigned>(length));
  loader_command(LC_ROM_READ, ROM_BUS_BASE + static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(length), 0,
                 nullptr, 0);

  std::int32_t remaining = length;
  do {
    const std::int32_t chunk = remaining >= ROM_READ_CHUNK ? ROM_READ_CHUNK : remaining;
    const std::uint32_t words = words_for_bytes(static_cast<std::uint32_t>(chunk));
    send_long_read_request(words);
    read_in_pipe(transfer_buffer, static_cast<std::size_t>(words) * 4);
    write_data_file(request, transfer_buffer, static_cast<std::size_t>(chunk));
    print_progress('R');
    remaining -= chunk;
  } while (remaining != 0);
}

void flash_write(const RunRequest& request, const CartInfo& info) {
  std::int32_t length = request.length == -1 ? request.data_file_size : request.length;
  const std::int32_t start = request.start_offset == -1 ? 0 : request.start_offset;
  if (info.rom_size < length) {
    say("Write size(0x%X) is too big.\n", static_cast<unsigned>(length));
    length = info.rom_size;
  }
  if (length > request.data_file_size) {
    say("Write size is larger than file size.\n");
    length = request.data_file_size;
  }
  refuse_negative_length(length, info);
  say("0x%X bytes writeing.\n", static_cast<unsigned>(length));
  // A plain byte offset into the ROM: no bus base here.
  loader_command(LC_FLASH_WRITE, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(length), 0, nullptr, 0);
  send_file_chunks(request, length);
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
  std::uint8_t reply[4];
  loader_command(LC_ROM_END, 0, 0, 0, reply, 1);
  const std::uint32_t blank_tail = load_le32(reply);

  std::int32_t length = request.length == -1 ? request.data_file_size : request.length;
  const std::int32_t start = append_start(info.rom_size, blank_tail, info.cart_variant);
  const std::int32_t room = wrapped_difference(info.rom_size, start);
  if (room < length) {
    say("Write size(0x%X) is too big.\n", static_cast<unsigned>(length));
    length = room;
  }
  say("Start=0x%X  0x%X bytes writeing.\n", static_cast<unsigned>(start), static_cast<unsigned>(length));
  if (length <= 0) return;

  loader_command(LC_FLASH_WRITE, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(length), 0, nullptr, 0);
  send_file_chunks(request, length);
}

void flash_erase(const CartInfo& info) {
  if (info.rom_size > 0 && info.erase_block_size <= 0) {
    // The block loop would never reach the end of the ROM.
    say("Error: the cartridge reports an erase block size of 0x%X; nothing was erased.\n",
                static_cast<unsigned>(info.erase_block_size));
    fail_run(RunFailure::cartridge);
  }
  say("Erase START.\n");
  // 64-bit, so a ROM size near 2 GiB cannot overflow the offset.
  for (std::int64_t offset = 0; offset < info.rom_size; offset += info.erase_block_size) {
    loader_command(LC_ERASE_BLOCK, static_cast<std::uint32_t>(offset), 0, 0, transfer_buffer, 1);
    print_progress('E');
  }
  say("\nErase END.\n");
}
