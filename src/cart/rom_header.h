// The header of a GBA ROM image: its first 0xC0 bytes. Title at 0xA0 (12
// bytes), game code 0xAC (4), maker 0xB0 (2), the fixed byte 0x96 at 0xB2,
// version 0xBC, and at 0xBD a complement check over 0xA0..0xBC; the
// offsets are those of link/protocol_sizes.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/protocol_sizes.h"
#include "run/cart_result.h"

// Decodes the first ROM_HEADER_SIZE bytes of an image. Pure: no output.
RomHeader decode_rom_header(const std::uint8_t* bytes);

// The complement the header should hold: the low 8 bits of
// -(sum of bytes 0xA0..0xBC) - 0x19.
std::uint8_t header_complement(const std::uint8_t* bytes);

// Copies `size` bytes as text for a message, escaped as outside text is
// (run/outside_text.h), '"' and '\' too; trailing zero bytes (the padding
// of a short name) are dropped. `text` needs 4 * size + 1 bytes.
void escape_header_text(const std::uint8_t* bytes, std::size_t size, char* text);

// Prints the two header lines and records the header in `result`. The
// failure line says what a failing header means for its source.
void show_rom_header(const RomHeader& header, HeaderSource source, CartResult& result);

// --fix-header: what the handheld needs of the header to boot it, for the
// first ROM_HEADER_SIZE bytes of an image: the fixed byte 0x96 at 0xB2,
// then the complement at 0xBD computed over the header as corrected. Only
// those two bytes are ever changed. Pure: `bytes` is not changed.
HeaderFix header_fix_for(const std::uint8_t* bytes);
