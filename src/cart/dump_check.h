// Knowing what was dumped or sent: the data a command moves is watched as
// it streams (its CRC32 and SHA-1, the first 0xC0 bytes of a dump from the
// start of the ROM, where a dump's data ends and the digests of its first
// bytes at the sizes a dump database names), and described once the
// command's data file is done: the hash line, the ROM header of a dump,
// where its data ends, the dump database's answer, what --trim left out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "run/cart_result.h"
#include "run/run_request.h"

// A command's data starts to move; `rom_from_start`: it is the ROM from
// offset 0, whose header is kept as it passes (and which --trim may cut).
// `header_result`: once the header's bytes have passed, it is recorded
// there, decoded but not shown, so a run that fails or stops after it
// still reports it; shown at the end by describe_data.
void watch_data_begin(bool rom_from_start, CartResult* header_result = nullptr);

// The bytes of the data file (written to it, or read from it and sent), in
// order; never padding.
void watch_data(const std::uint8_t* bytes, std::size_t size);

// The dump is the whole ROM, `size` bytes: where its data ends is told, and
// the database, when one is named, is read now (before anything is read
// from the cartridge) and asked once the dump is complete.
void watch_whole_rom(std::int64_t size);

// A chunk of a dump (fr), in order: written to the data file and watched.
// With --trim a run of blank bytes is written only once data follows it,
// so the blank tail can be left out without going back over the file.
void dump_chunk(const RunRequest& request, const std::uint8_t* bytes, std::size_t size);

// The dump is complete: the database is asked (its verdict and where the
// data ends into `result`), and with --trim the file gets what it keeps of
// the blank tail. Before the data file is finished.
void finish_dump(const RunRequest& request, CartResult& result);

// After the data file was finished: the hash line, the header of a dump
// from offset 0, where the data ends, the database line, what --trim did,
// each also into `result` (the bytes and digests). Nothing when no data
// moved.
void describe_data(CartResult& result);

// fw at offset 0: decodes and shows the header of the file about to be
// written, then puts the file back at its first byte. Writing goes on
// whatever it says. With --fix-header a wrong fixed byte or complement is
// corrected in what is sent (the file is not changed), and said; without
// it, a failing header suggests the option. The header and the fix go
// into `result`.
void check_file_header(const RunRequest& request, CartResult& result);
