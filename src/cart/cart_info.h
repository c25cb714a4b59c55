// What identification learns about the cartridge, and the kinds of backup
// (save) memory with their sizes.
#pragma once

#include <cstdint>

#include "link/cable_registers.h"  // BackupType, as the loader reports it

constexpr std::uint32_t ROM_TYPE_NONE = 0;
constexpr std::uint32_t ROM_TYPE_MASK = 1;  // any other non-zero value: flash

struct CartInfo {
  std::uint32_t backup_type = 0;
  std::uint32_t rom_type = 0;
  std::int32_t rom_size = 0;
  std::int32_t erase_block_size = 0;
  std::int32_t backup_size = 0;
  std::int32_t backup_block_size = 0x1000;
  std::uint32_t cart_variant = 0;
  // The cartridge modes: identified, with the save memory's printed name
  // (nullptr: none or unknown).
  bool identified = false;
  const char* backup_name = nullptr;
};

struct BackupGeometry {
  const char* name;  // nullptr: nothing is printed
  std::int32_t size;
  std::int32_t block_size;
};

// The row of the backup table for a type (taken unsigned) and variant.
BackupGeometry backup_geometry(std::uint32_t backup_type, std::uint32_t cart_variant);
