// The flash ROM commands: read, write, append and erase. The tool never
// drives the flash chip itself; it tells the loader what to do and streams
// the data through the start of the image buffer, chunk by chunk.
#pragma once

#include <cstdint>

#include "cart/cart_info.h"
#include "run/cart_result.h"
#include "run/run_request.h"

constexpr std::int32_t APPEND_GRANULE = 0x8000;
constexpr std::int32_t APPEND_BOUNDARY = 0x400000;

// MODE_FR: the ROM from start_offset into the data file; where the data
// ends and the database's verdict go into `result`.
void flash_read(const RunRequest& request, const CartInfo& info, CartResult& result);

// MODE_FW: the data file into the ROM at start_offset. With --erase, the
// erase blocks it covers are kept in a recovery file first (see
// recovery_file.h), then erased and written one by one. A data file that
// is such a recovery file is closed and removed once it is written. The
// file's header and the verify outcome go into `result`.
void flash_write(const RunRequest& request, const CartInfo& info, CartResult& result);

// MODE_FA: the data file behind what the ROM already holds; the verify
// outcome into `result`.
void flash_append(const RunRequest& request, const CartInfo& info, CartResult& result);

// MODE_FE: the whole ROM, block by block.
void flash_erase(const CartInfo& info);

// Reads `length` bytes of the ROM from `start`, as LC_ROM_READ commands of
// at most ROM_COMMAND_SPAN bytes, a chunk of at most ROM_READ_CHUNK bytes
// per long read request, and hands each chunk to `take` with its offset
// from `start`. A length of 0 still makes one empty request. Between two
// commands is a safe point of the stage in hand (run/transfer_stage.h): a
// run asked to stop ends there, saying what the stage did.
using ChunkTaker = void (*)(const std::uint8_t* chunk, std::int32_t size, std::int32_t offset, void* context);
void read_rom(std::int32_t start, std::int32_t length, ChunkTaker take, void* context);

// Where an append starts, given the ROM size, the loader's blank-tail
// length and the cart variant.
std::int32_t append_start(std::int32_t rom_size, std::uint32_t blank_tail, std::uint32_t cart_variant);
