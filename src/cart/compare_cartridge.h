// fv and sv: the flash ROM or the save memory compared with a file, byte
// for byte, with nothing written. The range is taken as fw and sw take
// it; only reads reach the cartridge, so a mask ROM and a resident loader
// are no obstacle.
#pragma once

#include "cart/cart_info.h"
#include "run/cart_result.h"
#include "run/run_request.h"

// MODE_FV and MODE_SV: the verdict said, true when they are equal. When
// they differ the run sequence ends the run with status 1 (cause
// verify_failed) after the hash line of the cartridge's bytes. The tally
// goes into `result`.
bool flash_compare(const RunRequest& request, const CartInfo& info, CartResult& result);
bool save_compare(const RunRequest& request, const CartInfo& info, CartResult& result);

// Before the cable: a comparison of no bytes (an empty file, a length of 0)
// would say "Verify OK." of anything, so it is refused.
void refuse_nothing_to_compare(const RunRequest& request);
