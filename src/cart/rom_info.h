// `wrenlo info`: the ROM header of the cartridge (after the identification
// lines), or with a file name, of a file on the PC without the cable.
#pragma once

#include "cart/cart_info.h"
#include "run/cart_result.h"

// Reads the first 0xC0 bytes of the ROM and shows their header; nothing
// else is read. The header goes into `result`.
void show_cartridge_header(const CartInfo& info, CartResult& result);

// Shows the header of a file, without the cable. A file that cannot be
// opened or read, or is too short to hold a header, ends the run with -1.
void show_file_header(const char* name, CartResult& result);
