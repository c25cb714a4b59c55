// The cable's registers, the loader's command codes and the kinds of save
// memory the loader reports: what the host asks of the cable firmware and of
// the loader running on the handheld. The commands are sent only through
// the typed calls of link/loader_commands.h.
#pragma once

#include <cstdint>

#include "link/protocol_sizes.h"

enum CableRegister : std::uint8_t {
  REG_STATUS = 0,       // bits 0+1: booted target ready; bit 2: no request yet
  REG_LOADER = 1,       // LOADER_MARK while the loader is resident
  REG_BOOT = 2,         // boot handshake
  REG_BACKUP_TYPE = 3,  // cached identification, valid while REG_LOADER is marked
  REG_ROM_TYPE = 4,
  REG_ROM_SIZE = 5,
  REG_ERASE_BLOCK = 6,
};

constexpr std::uint32_t LOADER_MARK = 0x12345678;
constexpr std::uint32_t BOOT_PATTERN = 0xFEDCBA98;

constexpr std::uint32_t STATUS_READY_MASK = 0x3;
constexpr std::uint32_t STATUS_NO_REQUEST = 0x4;

// Loader commands; argument 3 is always 0.
enum LoaderCommandCode : std::uint32_t {
  LC_ROM_INFO = 0xFFFF0001,          // -> rom type, rom size, erase-block size
  LC_ERASE_BLOCK = 0xFFFF0003,       // offset -> acknowledgement
  LC_FLASH_WRITE = 0xFFFF0005,       // offset, length; then OP_WRITE chunks
  LC_ROM_SAVE_READ = 0xFFFF0006,     // 0x09F00000 + offset, block; then one OP_READ
  LC_BACKUP_TYPE = 0xFFFF000C,       // -> backup type
  LC_BACKUP_READ = 0xFFFF000D,       // offset, block; then one OP_READ
  LC_EEPROM_READ = 0xFFFF000E,       // offset, block; then one OP_READ
  LC_EEPROM_WRITE = 0xFFFF000F,      // offset, block; then OP_WRITE + acknowledgement
  LC_SRAM_WRITE = 0xFFFF0010,        // as LC_EEPROM_WRITE
  LC_FLASH_SAVE_WRITE = 0xFFFF0011,  // as LC_EEPROM_WRITE
  LC_ROM_READ = 0xFFFF0012,          // 0x08000000 + offset, length; then long reads
  LC_ROM_END = 0xFFFF0020,           // -> length of the ROM's blank tail
  LC_CART_VARIANT = 0xFFFF0021,      // -> cart variant
};

// The kinds of backup (save) memory, as LC_BACKUP_TYPE answers and
// REG_BACKUP_TYPE keeps them. Any other value is taken as no save memory.
enum BackupType : std::uint32_t {
  BACKUP_NONE = 0,
  BACKUP_SRAM256K = 1,
  BACKUP_SRAM2M = 2,  // SRAM8M when cart_variant is 2
  BACKUP_FLASH512K = 3,
  BACKUP_EEP4K = 4,
  BACKUP_EEP64K = 5,
  BACKUP_FLASH1M = 6,
  BACKUP_FLASH8M = 7,
};
