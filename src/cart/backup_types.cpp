/*
 * Turns the reported backup type, and for one type the cartridge variant too, into a name, a total
 * size and a power-of-two block size, both in bytes.
 */
#include "cart/cart_info.h"

BackupGeometry backup_geometry(std::uint32_t backup_type, std::uint32_t cart_variant) {
  switch (backup_type) {
    case BACKUP_SRAM256K:
      return {"SRAM256K", 0x8000, 0x1000};
    case BACKUP_SRAM2M:
      // Variant 2 makes this 1 MiB; every other variant value gives 256 KiB.
      if (cart_variant == 2) return {"SRAM8M", 0x100000, 0x1000};
      return {"SRAM2M", 0x40000, 0x1000};
    case BACKUP_FLASH512K:
      return {"FLASH512K", 0x10000, 0x1000};
    case BACKUP_EEP4K:
      return {"EEP4K", 0x200, 0x200};
    case BACKUP_EEP64K:
      return {"EEP64K", 0x2000, 0x2000};
    case BACKUP_FLASH1M:
      return {"FLASH1M", 0x20000, 0x1000};
    case BACKUP_FLASH8M:
      return {"FLASH8M", 0xFE000, 0x2000};  // 1 MiB less one 8 KiB block
    default:
      return {nullptr, 0, 0x1000};  // BACKUP_NONE and anything above 7
  }
}
