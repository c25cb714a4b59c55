// The backup (save) memory commands. Unlike the flash ROM commands they go
// block by block, each block with a loader command of its own chosen by the
// kind of backup memory.
#pragma once

#include <cstdint>

#include "cart/cart_info.h"
#include "run/cart_result.h"
#include "run/run_request.h"

// MODE_SR: whole blocks from start_offset into the data file.
void save_read(const RunRequest& request, const CartInfo& info, CartResult& result);

// MODE_SW: the data file into the backup memory at start_offset. Ends the
// run when the start or the length is off the block boundary. The verify
// outcome goes into `result`.
void save_write(const RunRequest& request, const CartInfo& info, CartResult& result);

// For commands that read the save memory on their own terms (sv): the
// refusal of a cartridge without save memory ("nothing was `done`"), and one
// block of backup_block_size bytes from `offset` read into `into`.
void refuse_without_save_memory_for(const CartInfo& info, const char* done);
void read_save_block(const CartInfo& info, std::int64_t offset, std::uint8_t* into);

// recover: the save blocks of an sw entry as the write was to leave them,
// or, with `undo`, as they were, each from the first block not yet done on
// (the undo's progress recorded in the entry as the change's is); then the
// whole range read back.
struct JournalEntry;
void finish_save_entry(const CartInfo& info, JournalEntry& entry, bool undo, CartResult& result);
