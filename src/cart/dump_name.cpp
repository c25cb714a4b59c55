/*
 * Chooses a file name for a dump that goes into a folder, from the database entry, the ROM header
 * or the plain word "dump", in that order of preference. name_dump_from_cartridge runs before the
 * transfer, fills the file-wide state and registers choose_name, which is called later and reads
 * the verdict through the kept pointer. Text from either source passes through safe_file_stem
 * before it becomes a name.
 */
#include "cart/dump_name.h"

#include <cstdio>
#include <cstring>

#include "cart/flash_rom.h"
#include "cart/rom_header.h"
#include "link/protocol_sizes.h"
#include "run/data_file.h"
#include "run/messages.h"

namespace {

constexpr std::size_t MOST_STEM_BYTES = 150;

std::uint8_t header[ROM_HEADER_SIZE];
bool have_header = false;
const char* extension = ".gba";
// Points at the caller's object, which has to stay alive until choose_name has run.
const CartResult* results = nullptr;  // the run's: the database's verdict, once the data is read

// The length of the valid UTF-8 sequence at `at`, 0 when it is not one;
// `control`: it is a C1 control character.
std::size_t utf8_length(const std::string& text, std::size_t at, bool& control) {
  control = false;
  const unsigned char first = static_cast<unsigned char>(text[at]);
  std::size_t length = first < 0x80 ? 1 : first >= 0xC2 && first <= 0xDF ? 2 : first >= 0xE0 && first <= 0xEF ? 3
                       : first >= 0xF0 && first <= 0xF4                  ? 4
                                                                          : 0;
  if (length == 0 || at + length > text.size()) return 0;
  // The mask strips the length bits from the lead byte: 0xC3 0xA9 has length 2, so 0xC3 & 0x1F is
  // 3, and 3 << 6 | 0x29 gives 0xE9.
  std::uint32_t code = length == 1 ? first : first & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = code << 6 | (next & 0x3F);
  }
  // No overlong forms, no surrogates (UTF-16 could not hold them), nothing past U+10FFFF.
  static const std::uint32_t LEAST[] = {0, 0, 0x80, 0x800, 0x10000};
  // For example, 0xE0 0x9F 0xBF decodes to 0x7FF, below the 0x800 that three bytes must reach, and
  // is refused.
  if (code < LEAST[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  // C1 controls are as unwelcome in a name as C0 ones.
  control = code >= 0x80 && code <= 0x9F;
  return length;
}

bool refused_character(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7F || std::strchr("<>:\"/\\|?*", c) != nullptr;
}

void trim_dots_and_spaces(std::string& text) {
  std::size_t from = 0;
  while (from < text.size() && (text[from] == '.' || text[from] == ' ')) ++from;
  std::size_t to = text.size();
  while (to > from && (text[to - 1] == '.' || text[to - 1] == ' ')) --to;
  // The end is erased first, since erasing the front would shift the position in `to`. Text of
  // nothing but dots and spaces comes out empty.
  text.erase(to);
  text.erase(0, from);
}

// CON, PRN, AUX, NUL, COM0-9, LPT0-9, before any dot and spaces, any case.
bool device_name(const std::string& stem) {
  // "nul .tar.gz" is cut to "nul ", loses its space and is compared as "NUL". Without a dot the
  // whole stem is compared.
  std::string base = stem.substr(0, stem.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) && base[3] >= '0' &&
         base[3] <= '9';
}

// Header bytes as text: up to the first zero byte of the padding.
std::string header_field(const std::uint8_t* bytes, std::size_t at, std::size_t size) {
  // Zeros are dropped from the end only; one between other characters stays and becomes '_' in
  // safe_file_stem.
  std::size_t length = size;
  while (length > 0 && bytes[at + length - 1] == 0) --length;
  std::string text(reinterpret_cast<const char*>(bytes + at), length);
  for (char& c : text) {
    if (c == ' ') c = '_';
  }
  return text;
}

void keep_header(const std::uint8_t* chunk, std::int32_t size, std::int32_t offset, void*) {
  std::memcpy(header + offset, chunk, static_cast<std::size_t>(size));
}

void choose_name(char* name, std::size_t size, bool say_why) {
  const bool proven = database_proves_dump(*results);
  std::string stem;
  // A save does not take the entry's name even when the verdict is proven; it falls through to the
  // header.
  if (proven && std::strcmp(extension, ".gba") == 0) {
    stem = safe_file_stem(results->database_name);
    if (say_why) say("Named after the database entry.\n");
  } else if (have_header) {
    stem = header_file_stem(header);
    if (say_why) say("Named after the ROM header: title, game code and version, spaces as _.\n");
  } else {
    stem = "dump";
  }
  std::snprintf(name, size, "%s%s", stem.c_str(), extension);
}

}  // namespace

std::string safe_file_stem(const std::string& text) {
  std::string stem;
  for (std::size_t at = 0; at < text.size();) {
    bool control = false;
    const std::size_t length = utf8_length(text, at, control);
    if (length == 0) {
      // An invalid byte costs one '_' and the scan resumes at the next byte, so a broken sequence
      // does not swallow the valid text after it.
      stem += '_';
      ++at;
      continue;
    }
    if (control || (length == 1 && refused_character(text[at]))) {
      stem += '_';
    } else {
      stem.append(text, at, length);
    }
    at += length;
  }
  trim_dots_and_spaces(stem);
  if (stem.size() > MOST_STEM_BYTES) {
    // If a three-byte character starts at byte 149, stem[150] is a continuation byte, so the cut
    // moves back to 149 and the character goes whole. The cut can expose a dot or space at the
    // end, hence the second trim.
    std::size_t cut = MOST_STEM_BYTES;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;  // between characters
    stem.resize(cut);
    trim_dots_and_spaces(stem);
  }
  if (stem.empty()) return "dump";
  // Tested after trimming, because " CON" turns into a device name only once its space is gone.
  if (device_name(stem)) stem = "_" + stem;
  return stem;
}

std::string header_file_stem(const std::uint8_t* bytes) {
  const std::string title = header_field(bytes, ROM_HEADER_TITLE_AT, ROM_HEADER_TITLE_SIZE);
  const std::string code = header_field(bytes, ROM_HEADER_GAME_CODE_AT, ROM_HEADER_GAME_CODE_SIZE);
  return safe_file_stem(title + "-" + code + "-v" + std::to_string(bytes[ROM_HEADER_VERSION_AT]));
}

void name_dump_from_cartridge(const RunRequest& request, const CartInfo& info, CartResult& result) {
  if (!output_names_folder(request)) return;
  results = &result;
  extension = request.mode == MODE_SR ? ".sav" : ".gba";
  // A ROM too small for a header is not read, and the name falls back to "dump".
  have_header = info.rom_size >= static_cast<std::int32_t>(ROM_HEADER_SIZE);
  if (have_header) {
    read_rom(0, static_cast<std::int32_t>(ROM_HEADER_SIZE), keep_header, nullptr);
    result.header = decode_rom_header(header);
    result.header_source = HeaderSource::cartridge;
  }
  set_output_namer(choose_name);
}
