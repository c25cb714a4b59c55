// The virtual cartridge: a ROM (mask or flash) and a backup memory, each
// backed by a file that the user can inspect (or by memory when no file is
// given). Files are mapped shared, so every change is in the file at once
// and a later run, or the user, sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cart/cart_info.h"

namespace sim {

// A backup memory as the cartridge has it. The simulator keeps its own table
// of them rather than the tool's, so a mistake in the tool's table shows up
// against the simulated hardware.
struct BackupChip {
  std::uint32_t size = 0;        // bytes
  std::uint32_t block = 0x1000;  // bytes per transfer block
  const char* name = "none";
  std::uint32_t read_command = 0;   // the loader command that reads a block
  std::uint32_t write_command = 0;  // 0: the kind has none
  std::uint32_t read_base = 0;      // added to the offset in the read command
};

// The backup kinds (BACKUP_*), their sizes and commands; types above 7 give
// size 0.
BackupChip backup_chip(std::uint32_t backup_type, std::uint32_t cart_variant);

struct CartSettings {
  std::string rom_path;                  // empty: ROM in memory only
  std::int64_t rom_size = -1;            // -1: the file's size (or 4 MiB without a file)
  std::uint32_t rom_type = 2;            // flash
  std::uint32_t erase_block = 0x20000;
  std::string save_path;                 // empty: backup memory in memory only
  std::uint32_t backup_type = BACKUP_NONE;
  std::uint32_t cart_variant = 0;
  // A write-protected range of the flash ROM: programming and erasing leave
  // its bytes as they are (length 0: none).
  std::uint64_t protect_start = 0;
  std::uint64_t protect_length = 0;
};

// Maps (and creates or extends with 0xFF) the files. On failure returns false
// with a message in *error.
bool cart_open(const CartSettings& settings, std::string* error);
void cart_close();
void cart_sync();  // flushes changes to the files

std::uint32_t cart_rom_type();
std::uint32_t cart_rom_size();
std::uint32_t cart_erase_block();
std::uint32_t cart_backup_type();
std::uint32_t cart_variant();
BackupChip cart_backup();

// Reads past the end of a memory give 0xFF.
void cart_rom_read(std::uint64_t offset, std::uint8_t* out, std::size_t length);
void cart_save_read(std::uint64_t offset, std::uint8_t* out, std::size_t length);

// True when the ROM is flash; a mask ROM (or none) never changes.
bool cart_rom_writable();

struct ProgramOutcome {
  std::uint64_t dropped = 0;  // bytes past the end of the ROM
  std::uint64_t refused = 0;  // bytes that needed a bit set (they hold old AND new)
  std::uint64_t kept = 0;     // bytes in the write-protected range, left as they were
};
// Flash programming: each byte becomes old AND new, but for those in the
// write-protected range. Does nothing on a ROM that is not writable. The caller reports the outcome.
ProgramOutcome cart_rom_program(std::uint64_t offset, const std::uint8_t* data, std::size_t length);
// Sets the erase block holding offset to 0xFF, but for its bytes in the
// write-protected range.
void cart_rom_erase_block(std::uint64_t offset);
// The length of the ROM's trailing run of 0xFF bytes.
std::uint32_t cart_rom_blank_tail();

// A block written by the loader: SRAM and EEPROM are overwritten; a flash
// save has every block-sized sector it touches erased, then programmed.
void cart_save_write(std::uint64_t offset, const std::uint8_t* data, std::size_t length);

}  // namespace sim
