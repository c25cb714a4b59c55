#include "cart/identify_cartridge.h"

#include <cstdio>

#include "link/byte_order.h"
#include "link/link.h"
#include "run/messages.h"
#include "run/run_report.h"
#include "run/transfer_buffer.h"

namespace {

std::uint32_t ask_one_word(std::uint32_t code) {
  std::uint8_t reply[4];
  loader_command(code, 0, 0, 0, reply, 1);
  return load_le32(reply);
}

}  // namespace

CartInfo identify_cartridge(RunMode mode, bool resident) {
  CartInfo info;
  if (resident) {
    info.backup_type = read_register(REG_BACKUP_TYPE);
    info.rom_type = read_register(REG_ROM_TYPE);
    info.rom_size = static_cast<std::int32_t>(read_register(REG_ROM_SIZE));
    info.erase_block_size = static_cast<std::int32_t>(read_register(REG_ERASE_BLOCK));
  } else if (is_cartridge_mode(mode)) {
    info.backup_type = ask_one_word(LC_BACKUP_TYPE);
    // The upload is over, so the reply may land over the loader image.
    loader_command(LC_ROM_INFO, 0, 0, 0, transfer_buffer, 3);
    info.rom_type = load_le32(transfer_buffer);
    info.rom_size = static_cast<std::int32_t>(load_le32(transfer_buffer + 4));
    info.erase_block_size = static_cast<std::int32_t>(load_le32(transfer_buffer + 8));
    write_register(REG_BACKUP_TYPE, info.backup_type);
    write_register(REG_ROM_TYPE, info.rom_type);
    write_register(REG_ROM_SIZE, static_cast<std::uint32_t>(info.rom_size));
    write_register(REG_ERASE_BLOCK, static_cast<std::uint32_t>(info.erase_block_size));
  }

  info.cart_variant = ask_one_word(LC_CART_VARIANT);  // never cached
  if (!is_cartridge_mode(mode)) return info;

  write_register(REG_LOADER, LOADER_MARK);

  if (info.rom_type == ROM_TYPE_MASK) {
    say("MASK ROM SIZE=0x%X\n", static_cast<unsigned>(info.rom_size));
  } else if (info.rom_type != ROM_TYPE_NONE) {
    say("FLASH ROM SIZE=0x%X\n", static_cast<unsigned>(info.rom_size));
  }

  BackupGeometry geometry = backup_geometry(info.backup_type, info.cart_variant);
  info.backup_size = geometry.size;
  info.backup_block_size = geometry.block_size;
  if (geometry.name != nullptr) say("%s", geometry.name);
  if (info.backup_type != BACKUP_NONE) say(" SIZE=0x%X\n", static_cast<unsigned>(info.backup_size));

  run_report.identified = true;
  run_report.rom_type = info.rom_type;
  run_report.rom_kind = info.rom_type == ROM_TYPE_NONE ? "none" : info.rom_type == ROM_TYPE_MASK ? "mask" : "flash";
  run_report.rom_size = info.rom_size;
  run_report.backup_type = info.backup_type;
  run_report.backup_name = geometry.name;
  run_report.backup_size = info.backup_size;
  run_report.cart_variant = info.cart_variant;
  return info;
}
