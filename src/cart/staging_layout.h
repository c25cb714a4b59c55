// How each cartridge command lays out the 1 MiB transfer buffer, declared
// in one place so no two regions of a command overlap unseen.
//
// Every command: each chunk or block that crosses the link is staged, or
// arrives, at the start of the buffer.
// fw, fa, sw (read-back) and fv, sv (comparison): the data file's bytes to
// compare with are staged at EXPECTED_AT.
// sw: a last block the file fills only in part is merged at MERGED_AT from
// the cartridge's bytes and the file's, which arrive first at SCRATCH_AT;
// the copy of the save a write replaces fills the buffer from its start
// (a save is at most the whole buffer), before any block is staged.
#pragma once

#include <cstddef>

#include "link/protocol_sizes.h"
#include "run/transfer_buffer.h"

constexpr std::size_t EXPECTED_AT = 0x8000;
constexpr std::size_t MERGED_AT = 0x10000;
constexpr std::size_t SCRATCH_AT = 0x18000;
// The most a save-memory block region may hold.
constexpr std::size_t SAVE_BLOCK_ROOM = 0x8000;

static_assert(ROM_READ_CHUNK <= EXPECTED_AT && ROM_WRITE_CHUNK <= EXPECTED_AT);
static_assert(EXPECTED_AT + ROM_WRITE_CHUNK <= MERGED_AT && EXPECTED_AT + SAVE_BLOCK_ROOM <= MERGED_AT);
static_assert(MERGED_AT + SAVE_BLOCK_ROOM <= SCRATCH_AT && SCRATCH_AT + SAVE_BLOCK_ROOM <= TRANSFER_BUFFER_SIZE);
