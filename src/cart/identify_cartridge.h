#pragma once

#include "cart/cart_info.h"
#include "run/run_request.h"

// Identifies the cartridge (or reads the identification cached in the
// cable when the loader is resident), asks the cart variant in every mode,
// and in the cartridge modes marks the loader resident and prints the ROM
// and backup lines.
CartInfo identify_cartridge(RunMode mode, bool resident);
