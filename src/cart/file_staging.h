// Staging data-file bytes in the transfer buffer for a transfer to the
// cartridge, shared by the flash and backup write commands and by the
// read-back that checks them.
#pragma once

#include <cstdint>

#include "run/run_request.h"

// The erased state of flash: what is sent for bytes that do not come from
// the data file.
constexpr std::uint8_t ERASED_BYTE = 0xFF;

// Fills `chunk` bytes at `at`, and the one to three bytes that complete its
// last word, from the data file. `file_left` is the number of bytes of the
// file not read yet (start it at data_file.size); bytes past that planned
// end are ERASED_BYTE. A file that delivers fewer bytes than planned (it
// shrank, or a read failed) ends the run.
void stage_from_data_file(const RunRequest& request, std::int32_t& file_left, std::uint32_t chunk, std::uint8_t* at);

// --fix-header: `value` is staged in place of the file's byte at
// `file_offset` by every staging from now on (the write and its read-back
// alike), so the cartridge gets and is checked against the corrected byte
// while the file stays as it is. Active only in a run with --fix-header;
// forget_replaced_bytes() drops them all.
void replace_file_byte(std::int32_t file_offset, std::uint8_t value);
void forget_replaced_bytes();
