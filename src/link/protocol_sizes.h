// The sizes and addresses the loader's protocol fixes, in one place for the
// tool, the benchmark's baseline client and the tests: where the cartridge's
// memories sit on the handheld's bus, how large each chunk of a ROM transfer
// is, and where the fields of the ROM header lie.
//
// The simulator keeps its own copies of the chunk sizes: it checks that the
// tool sends exactly these chunks, and a check against the tool's own
// constants could not fail.
#pragma once

#include <cstddef>
#include <cstdint>

// Where the loader reaches the cartridge's memories: the ROM on the bus from
// ROM_BUS_BASE (LC_ROM_READ takes a bus address), the FLASH8M save chip
// through the ROM bus from FLASH8M_READ_BASE (LC_ROM_SAVE_READ). Every other
// command takes a plain byte offset.
constexpr std::uint32_t ROM_BUS_BASE = 0x08000000;
constexpr std::uint32_t FLASH8M_READ_BASE = 0x09F00000;

// The largest chunk of one long read request after LC_ROM_READ, and of one
// OP_WRITE after LC_FLASH_WRITE, in bytes.
constexpr std::int32_t ROM_READ_CHUNK = 0x1000;
constexpr std::int32_t ROM_WRITE_CHUNK = 0x4000;

// The longest range one LC_ROM_READ or LC_FLASH_WRITE covers, in bytes
// (about a second on a real cable); longer transfers are sent as several
// commands, so the loader is idle again at the end of each one and a run
// asked to stop can stop there. A multiple of both chunk sizes.
constexpr std::int32_t ROM_COMMAND_SPAN = 0x40000;
static_assert(ROM_COMMAND_SPAN % ROM_READ_CHUNK == 0 && ROM_COMMAND_SPAN % ROM_WRITE_CHUNK == 0);

// The ROM header: the first ROM_HEADER_SIZE bytes of an image. Title (12
// bytes), game code (4), maker (2), the fixed byte, version, and a
// complement check over ROM_HEADER_TITLE_AT..ROM_HEADER_VERSION_AT.
constexpr std::size_t ROM_HEADER_SIZE = 0xC0;
constexpr std::size_t ROM_HEADER_TITLE_AT = 0xA0;
constexpr std::size_t ROM_HEADER_TITLE_SIZE = 12;
constexpr std::size_t ROM_HEADER_GAME_CODE_AT = 0xAC;
constexpr std::size_t ROM_HEADER_GAME_CODE_SIZE = 4;
constexpr std::size_t ROM_HEADER_MAKER_AT = 0xB0;
constexpr std::size_t ROM_HEADER_MAKER_SIZE = 2;
constexpr std::size_t ROM_HEADER_FIXED_BYTE_AT = 0xB2;
constexpr std::size_t ROM_HEADER_VERSION_AT = 0xBC;
constexpr std::size_t ROM_HEADER_COMPLEMENT_AT = 0xBD;
constexpr std::uint8_t ROM_HEADER_FIXED_BYTE = 0x96;
