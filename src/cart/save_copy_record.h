// The record a save copy keeps beside it: where its bytes belong (offset,
// length, the kind of save memory) and on which cartridge (as the run that
// kept it identified it), with the copy's checksums and one of the record
// itself. The copy stays a plain save image; the record is a small JSON
// file of the same name with .json for .sav. docs/journal.md gives the
// fields.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cart/cart_info.h"
#include "run/cart_result.h"

// The record's name beside a copy: "save-...-1A2B3C4D.sav" ->
// "save-...-1A2B3C4D.json".
std::string record_path_of(const std::string& copy_path);

// What a record says of a copy of `bytes` taken at `offset` of this
// cartridge's save: `header_bytes` are the ROM's first 0xC0 bytes (empty
// when the ROM is smaller). `size` 0: the cartridge's fields alone.
SaveCopyRecord save_copy_record(const CartInfo& info, const std::vector<std::uint8_t>& header_bytes,
                                std::uint32_t offset, const std::uint8_t* bytes, std::size_t size);

// The record as its file holds it: JSON, one line, with its checksum.
std::string record_text(const SaveCopyRecord& record);

// A record's text read back: every field there, of its type, and the
// checksum right. False, with why, for anything else.
bool parse_save_record(const std::string& text, SaveCopyRecord* record, std::string* why);

// The record beside `copy_path`, read (the user's own file, at most a few
// KiB) and parsed. False with why; `missing` says whether there is no
// record at all (a copy kept before copies had records).
bool read_save_record(const std::string& copy_path, SaveCopyRecord* record, bool* missing, std::string* why);

// Whether the copy's bytes are those of its record: its size and SHA-256.
// False with why.
bool copy_matches_record(const std::string& copy_path, const SaveCopyRecord& record, std::string* why);

// Whether the cartridge of `plugged` is the record's: empty when it is,
// otherwise the first difference ("its game code is BXYZ, the copy's
// AWRE").
std::string cartridge_difference(const SaveCopyRecord& recorded, const SaveCopyRecord& plugged);

// The cartridge as words: "\"WRENLO TEST\" AWRE version 2 (header check
// 0x88), ROM 0x100000, variant 0", or "a cartridge with no ROM header, ROM
// 0x0, variant 0".
std::string cartridge_words(const SaveCopyRecord& record);

// Whether two records speak of the same bytes at the same place of the
// same cartridge.
bool same_save_copy(const SaveCopyRecord& first, const SaveCopyRecord& second);
