// The loader's commands, one typed call each: the only place where a loader
// command is built. Each call carries its command's conventions (which
// address it takes, how many result words come back, what data phase
// follows), so its callers speak in ROM offsets, lengths and backup types,
// never in command codes. Each call also keeps link_command_open() true
// from a command's message until its last result word or data phase has
// moved, so a run that ends in between can say the loader is mid-command:
// this is where a command begins and ends, and the flag is set nowhere else.
#pragma once

#include <cstdint>

#include "link/cable_registers.h"

// Whether a loader command is on the wire and not yet complete. While it
// is, the run's stop line (run/stop_line.h) is LOADER_MID_COMMAND_MESSAGE.
bool link_command_open();

// A new run in the same process starts with no command open.
void forget_open_command();

extern const char* const LOADER_MID_COMMAND_MESSAGE;

// ---- Identification, each answered with result words ----

// LC_BACKUP_TYPE: the kind of save memory, a BackupType.
std::uint32_t loader_backup_type();

// LC_ROM_INFO: what the loader finds of the ROM.
struct LoaderRomInfo {
  std::uint32_t rom_type;  // 0: none; 1: mask ROM; anything else: flash
  std::uint32_t rom_size;
  std::uint32_t erase_block_size;
};
LoaderRomInfo loader_rom_info();

// LC_CART_VARIANT: asked in every run; a user program answers it too.
std::uint32_t loader_cart_variant();

// ---- Flash ROM ----

// LC_ROM_READ of `length` bytes from ROM offset `start` (the bus address is
// formed here). The data follows in chunks of at most ROM_READ_CHUNK bytes,
// each fetched with loader_rom_read_chunk.
void loader_rom_read(std::uint32_t start, std::uint32_t length);

// One chunk of a ROM read: a long read request for the words that hold
// `bytes` bytes, read into `into`, which has room for those whole words.
void loader_rom_read_chunk(void* into, std::uint32_t bytes);

// LC_FLASH_WRITE of `length` bytes at ROM offset `offset`, a plain offset
// with no bus base. The data follows in chunks of at most ROM_WRITE_CHUNK
// bytes, each sent with loader_flash_write_chunk.
void loader_flash_write(std::uint32_t offset, std::uint32_t length);

// One chunk of a flash write: the words that hold `bytes` bytes from `from`,
// whose last word the caller has filled out.
void loader_flash_write_chunk(const void* from, std::uint32_t bytes);

// LC_ROM_END: the length in bytes of the blank tail of the ROM.
std::uint32_t loader_rom_end();

// LC_ERASE_BLOCK at ROM offset `offset`; returns when the loader's
// acknowledgement word (not looked at) has arrived.
void loader_erase_block(std::uint32_t offset);

// ---- Backup (save) memory, block by block ----

// The command that reads one block of this kind of save memory, with the
// block's size and its offset in the save memory, then one OP_READ of the
// block into `into`. `block` is a multiple of 4.
void loader_backup_read(std::uint32_t backup_type, std::uint32_t offset, std::uint32_t block, void* into);

// The command that writes one block of this kind of save memory, then one
// OP_WRITE of the block from `from` and the loader's acknowledgement word,
// which the next block waits for. Nothing is sent for a kind without a write
// command (no save memory, or an unknown kind).
void loader_backup_write(std::uint32_t backup_type, std::uint32_t offset, std::uint32_t block, const void* from);
