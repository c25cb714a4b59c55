// fr DIR/ and sr DIR/: the dump named from what it is. A whole-ROM dump the
// database matches takes the entry's name ("Title (Region).gba"); otherwise
// the cartridge's header gives it: title, game code and version, spaces as
// '_' ("WRENLO_DEMO-AWDE-v0.gba"); a save takes the same name with ".sav".
// The header is read from the cartridge before the command, the name is
// chosen once the data is read, just before the file is put in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cart/cart_info.h"
#include "run/cart_result.h"
#include "run/run_request.h"

// Before fr or sr into a folder: reads the cartridge's ROM header (into
// `result` too, decoded but not shown, for the reports of a run that ends
// before its data is described) and has the data file ask for the name
// when the data is complete, from the database's verdict in `result`
// (which outlives the read).
void name_dump_from_cartridge(const RunRequest& request, const CartInfo& info, CartResult& result);

// Outside text made a name both builds' file systems take exactly as it
// stands: invalid UTF-8, control characters and < > : " / \ | ? * become
// '_'; leading and trailing dots and spaces go; at most 150 bytes (cut
// between characters); a device name of Windows (CON, PRN, AUX, NUL, COM0 to
// COM9, LPT0 to LPT9, whatever follows a dot) gets a leading '_'; nothing
// left gives "dump".
std::string safe_file_stem(const std::string& text);

// The stem a ROM header gives: "TITLE-CODE-vVERSION", spaces as '_'.
std::string header_file_stem(const std::uint8_t* header);
