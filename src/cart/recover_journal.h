// `wrenlo recover`: the journal's entries, listed (no cable), discarded (moved
// aside, never deleted), or applied to the cartridge plugged in, each only
// when it belongs to it: finished as the cut run was asked to (the intended
// blocks of an fw --erase, the new save of an sw), or, with --undo, the save
// an sw replaced put back. The numbers come from the entry.
#pragma once

#include "run/cart_result.h"

#include "cart/cart_info.h"

// --list: every entry, newest first, and what recover would do with it.
void list_waiting_entries();

// --discard ID: the entry moved to the discarded folder. False when there
// is no such entry or it cannot be moved (said).
bool discard_waiting_entry(const char* id);

// Plain recover: every entry that belongs to this cartridge, oldest first;
// `undo_id` (--undo): that sw entry undone instead. Returns the status.
int recover_entries(const CartInfo& info, const char* undo_id, CartResult& result);
