#include "cart/identify_cartridge.h"

#include <cstdio>

#include "link/link.h"
#include "link/loader_commands.h"
#include "run/messages.h"

namespace {

// The identification kept in the cable's registers by the run that last
// uploaded the loader.
void read_cached_identification(CartInfo& info) {
  info.backup_type = read_register(REG_BACKUP_TYPE);
  info.rom_type = read_register(REG_ROM_TYPE);
  info.rom_size = static_cast<std::int32_t>(read_register(REG_ROM_SIZE));
  info.erase_block_size = static_cast<std::int32_t>(read_register(REG_ERASE_BLOCK));
}

// Asks the freshly uploaded loader, and keeps the answers in the cable for
// later runs.
void ask_and_cache_identification(CartInfo& info) {
  info.backup_type = loader_backup_type();
  const LoaderRomInfo rom = loader_rom_info();
  info.rom_type = rom.rom_type;
  info.rom_size = static_cast<std::int32_t>(rom.rom_size);
  info.erase_block_size = static_cast<std::int32_t>(rom.erase_block_size);
  // These four writes mirror the four reads in read_cached_identification: a field cached here has
  // to be read there from the same register.
  write_register(REG_BACKUP_TYPE, info.backup_type);
  write_register(REG_ROM_TYPE, info.rom_type);
  write_register(REG_ROM_SIZE, static_cast<std::uint32_t>(info.rom_size));
  write_register(REG_ERASE_BLOCK, static_cast<std::uint32_t>(info.erase_block_size));
}

// The ROM and backup lines, and the same facts in the run report.
void say_identification(const CartInfo& info, const BackupGeometry& geometry) {
  if (info.rom_type == ROM_TYPE_MASK) {
    say("MASK ROM SIZE=0x%X\n", static_cast<unsigned>(info.rom_size));
  } else if (info.rom_type != ROM_TYPE_NONE) {
    say("FLASH ROM SIZE=0x%X\n", static_cast<unsigned>(info.rom_size));
  }
  if (geometry.name != nullptr) say("%s", geometry.name);
  if (info.backup_type != BACKUP_NONE) say(" SIZE=0x%X\n", static_cast<unsigned>(info.backup_size));
}

}  // namespace

CartInfo identify_cartridge(RunMode mode, bool resident) {
  CartInfo info;
  if (resident) {
    read_cached_identification(info);
  } else if (is_cartridge_mode(mode)) {
    ask_and_cache_identification(info);
  }

  info.cart_variant = loader_cart_variant();  // never cached
  if (!is_cartridge_mode(mode)) return info;

  write_register(REG_LOADER, LOADER_MARK);
  const BackupGeometry geometry = backup_geometry(info.backup_type, info.cart_variant);
  info.backup_size = geometry.size;
  info.backup_block_size = geometry.block_size;
  info.backup_name = geometry.name;
  info.identified = true;
  say_identification(info, geometry);
  return info;
}
