#include "cart/backup_memory.h"

#include <cstdio>

#include "cart/file_staging.h"
#include "link/link.h"
#include "run/data_file.h"
#include "run/messages.h"
#include "run/progress.h"
#include "run/run_exit.h"
#include "run/transfer_buffer.h"

BackupCommand backup_read_command(std::uint32_t backup_type, std::uint32_t offset) {
  switch (backup_type) {
    case BACKUP_EEP4K:
    case BACKUP_EEP64K:
      return {LC_EEPROM_READ, offset};
    case BACKUP_FLASH8M:
      // This chip is read through the ROM bus, not the save bus.
      return {LC_ROM_SAVE_READ, FLASH8M_READ_BASE + offset};
    default:
      return {LC_BACKUP_READ, offset};  // also BACKUP_NONE and unknown types
  }
}

BackupCommand backup_write_command(std::uint32_t backup_type, std::uint32_t offset) {
  switch (backup_type) {
    case BACKUP_SRAM256K:
    case BACKUP_SRAM2M:
      return {LC_SRAM_WRITE, offset};
    case BACKUP_FLASH512K:
    case BACKUP_FLASH1M:
    case BACKUP_FLASH8M:
      return {LC_FLASH_SAVE_WRITE, offset};  // no read base on the write side
    case BACKUP_EEP4K:
    case BACKUP_EEP64K:
      return {LC_EEPROM_WRITE, offset};
    default:
      return {0, offset};
  }
}

void save_read(const RunRequest& request, const CartInfo& info) {
  const std::int32_t length = request.length == -1 ? info.backup_size : request.length;
  const std::int32_t start = request.start_offset == -1 ? 0 : request.start_offset;
  const std::int32_t block = info.backup_block_size;
  say("0x%X bytes reading.\n", static_cast<unsigned>(length));

  // Whole blocks: the length is rounded up to the block size. 64-bit, so a
  // length near 2 GiB cannot overflow the offset.
  for (std::int64_t offset = 0; offset < length; offset += block) {
    const BackupCommand command =
        backup_read_command(info.backup_type, static_cast<std::uint32_t>(start) + static_cast<std::uint32_t>(offset));
    loader_command(command.code, command.address, static_cast<std::uint32_t>(block), 0, nullptr, 0);
    receive_words(transfer_buffer, static_cast<std::uint32_t>(block) / 4);
    write_data_file(request, transfer_buffer, static_cast<std::size_t>(block));
    print_progress('R');
  }
}

void save_write(const RunRequest& request, const CartInfo& info) {
  const std::int32_t start = request.start_offset == -1 ? 0 : request.start_offset;
  std::int32_t length = request.length == -1 ? request.data_file_size : request.length;
  const std::int32_t block = info.backup_block_size;
  const std::int32_t room =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(info.backup_size) - static_cast<std::uint32_t>(start));
  if (room < length) {
    say("Write size is longer than device.\n");
    length = room;
  }
  // The loader writes whole blocks only; checked after the clamp and before
  // anything is sent.
  if ((length & (block - 1)) != 0 || (start & (block - 1)) != 0) {
    say("SAVE read size and offset must be 0x%X boundary.\n", static_cast<unsigned>(block));
    fail_run(RunFailure::refused);
  }
  say("0x%X bytes writeing.\n", static_cast<unsigned>(length));

  std::int32_t file_left = request.data_file_size;
  for (std::int64_t offset = 0; offset < length; offset += block) {
    stage_from_data_file(request, file_left, static_cast<std::uint32_t>(block));
    const BackupCommand command =
        backup_write_command(info.backup_type, static_cast<std::uint32_t>(start) + static_cast<std::uint32_t>(offset));
    // Without a write command there is no loader to take the data.
    if (command.code == 0) break;
    loader_command(command.code, command.address, static_cast<std::uint32_t>(block), 0, nullptr, 0);
    send_words(transfer_buffer, static_cast<std::uint32_t>(block) / 4);
    receive_word();  // the acknowledgement: the next block waits for it
    print_progress('W');
  }
}
