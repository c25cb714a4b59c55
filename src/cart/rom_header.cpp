/*
 * Turns the first bytes of a ROM image into readable fields and two checks, prints the outcome,
 * and works out which of two bytes must change for a header to pass. Decoding and fixing share
 * header_complement, so a reported mismatch and a computed correction follow the same sum.
 * show_rom_header takes an already decoded header, stores it in the result and then prints it; a
 * failing check changes the wording but does not end the run.
 */
#include "cart/rom_header.h"

#include <cstdio>
#include <cstring>

#include "run/messages.h"
#include "run/outside_text.h"

namespace {

// What the failure line says the failing header means, by where it came from.
const char* verdict(HeaderSource source) {
  // Dumps and headers with no source leave the switch and share the wording after it.
  switch (source) {
    case HeaderSource::file: return "this file is probably not a good ROM image";
    case HeaderSource::cartridge: return "this cartridge's ROM is probably not good";
    case HeaderSource::dump:
    case HeaderSource::none: break;
  }
  return "this dump is probably not good";
}

}  // namespace

std::uint8_t header_complement(const std::uint8_t* bytes) {
  unsigned sum = 0;
  for (std::size_t i = ROM_HEADER_TITLE_AT; i < ROM_HEADER_COMPLEMENT_AT; ++i) sum += bytes[i];
  // Unsigned arithmetic wraps, so the cast simply keeps the low 8 bits. With 0x96 as the only
  // nonzero byte the sum is 0x96, and 0 - 0x96 - 0x19 ends in 0x51.
  return static_cast<std::uint8_t>(0u - sum - 0x19u);
}

HeaderFix header_fix_for(const std::uint8_t* bytes) {
  // Working on a copy lets the complement be taken over the corrected fixed byte while the
  // caller's bytes stay as they were.
  std::uint8_t corrected[ROM_HEADER_SIZE];
  std::memcpy(corrected, bytes, sizeof corrected);
  HeaderFix fix;
  fix.fixed_byte_was = bytes[ROM_HEADER_FIXED_BYTE_AT];
  fix.fixed_byte_sent = ROM_HEADER_FIXED_BYTE;
  fix.fixed_byte = fix.fixed_byte_was != ROM_HEADER_FIXED_BYTE;
  corrected[ROM_HEADER_FIXED_BYTE_AT] = ROM_HEADER_FIXED_BYTE;  // the complement covers it
  fix.complement_was = bytes[ROM_HEADER_COMPLEMENT_AT];
  fix.complement_sent = header_complement(corrected);
  fix.complement = fix.complement_was != fix.complement_sent;
  return fix;
}

void escape_header_text(const std::uint8_t* bytes, std::size_t size, char* text) {
  while (size > 0 && bytes[size - 1] == 0) --size;
  // The limit uses the shortened size, so it stays within the room the caller must give for the
  // full field. Zero bytes before the last nonzero one are kept.
  escape_outside_text(reinterpret_cast<const char*>(bytes), size, true, text, 4 * size + 1);
}

RomHeader decode_rom_header(const std::uint8_t* bytes) {
  RomHeader header;
  escape_header_text(bytes + ROM_HEADER_TITLE_AT, ROM_HEADER_TITLE_SIZE, header.title);
  escape_header_text(bytes + ROM_HEADER_GAME_CODE_AT, ROM_HEADER_GAME_CODE_SIZE, header.game_code);
  escape_header_text(bytes + ROM_HEADER_MAKER_AT, ROM_HEADER_MAKER_SIZE, header.maker);
  header.version = bytes[ROM_HEADER_VERSION_AT];
  header.fixed_byte = bytes[ROM_HEADER_FIXED_BYTE_AT];
  header.complement = bytes[ROM_HEADER_COMPLEMENT_AT];
  // Summed over the bytes as they stand, a wrong fixed byte included: this check can pass where
  // header_fix_for still changes the complement.
  header.expected_complement = header_complement(bytes);
  header.fixed_byte_ok = header.fixed_byte == ROM_HEADER_FIXED_BYTE;
  header.complement_ok = header.complement == header.expected_complement;
  return header;
}

void show_rom_header(const RomHeader& header, HeaderSource source, CartResult& result) {
  result.header = header;
  result.header_source = source;
  start_new_line();
  say("ROM header: title \"%s\", game code \"%s\", maker \"%s\", version %u.\n", header.title, header.game_code,
      header.maker, header.version);
  if (header.fixed_byte_ok && header.complement_ok) {
    say("ROM header check: OK.\n");
    return;
  }
  char fixed[64] = "";
  char complement[64] = "";
  if (!header.fixed_byte_ok)
    std::snprintf(fixed, sizeof fixed, "fixed byte 0x%02X, 0x%02X expected", header.fixed_byte, ROM_HEADER_FIXED_BYTE);
  if (!header.complement_ok)
    std::snprintf(complement, sizeof complement, "complement 0x%02X, 0x%02X expected", header.complement,
                  header.expected_complement);
  // Each part stays empty when its check passed, so the "; " appears only when both failed.
  say("ROM header check fails (%s%s%s): %s.\n", fixed, fixed[0] != '\0' && complement[0] != '\0' ? "; " : "",
      complement, verdict(source));
}
