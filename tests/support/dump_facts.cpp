/*
 * Works out the lines and hashes that the tool is expected to print for an image, and builds
 * images and a database to feed it. Header fields pass through shown, which escapes what should
 * not reach a terminal, and complement_of serves both sides: header_lines checks an image with it
 * and image_with_header seals one. The digests share one routine driven by nettle's hash
 * descriptions. The functions keep no state, so equal input gives equal text.
 */
#include "dump_facts.h"

#include <nettle/nettle-meta.h>
#include <zlib.h>

#include <cstdio>

#include "link/protocol_sizes.h"

const std::string READ_TWICE_SUGGESTION =
    "No database entry vouches for this dump: wrenlo fr --twice reads it a second time and compares.\n";
// The verdicts have no full stop, because header_lines adds it with the line end.
const std::string DUMP_VERDICT = "this dump is probably not good";
const std::string FILE_VERDICT = "this file is probably not a good ROM image";
const std::string MADE_UP_TITLE = "WRENLO TEST";

namespace {

std::string hex(const unsigned char* bytes, std::size_t size) {
  std::string text;
  char item[3];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(item, sizeof item, "%02x", bytes[i]);
    text += item;
  }
  return text;
}

// The code point of the UTF-8 sequence at bytes[i] and its length, or a
// length of 0 when no valid sequence starts there: worked out by the
// count of leading one bits, then the shortest form checked.
std::size_t utf8_at(const std::vector<unsigned char>& bytes, std::size_t i, std::size_t end, unsigned* code_point) {
  const unsigned char lead = bytes[i];
  // The leading one bits of the first byte give the length: none is ASCII, one is a continuation
  // byte that cannot start a sequence, and more than four is not UTF-8.
  std::size_t length = 0;
  while (length < 8 && (lead & (0x80u >> length)) != 0) ++length;
  if (length == 0) {
    *code_point = lead;
    return 1;
  }
  // A sequence that would run past end is refused, so a character cut off by the end of its field
  // never borrows bytes from the next field.
  if (length == 1 || length > 4 || i + length > end) return 0;
  // Keeps the payload bits of the lead byte. For E2 82 AC the length is 3 and the mask 0x0F, so
  // value goes 0x2, 0x82, 0x20AC.
  unsigned value = lead & (0x7Fu >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((bytes[i + k] & 0xC0) != 0x80) return 0;
    value = value << 6 | (bytes[i + k] & 0x3Fu);
  }
  // The lowest code point that needs each length, indexed by length. C0 80 decodes to 0, below
  // 0x80, and is refused as overlong; surrogates and values above 0x10FFFF are refused as well.
  const unsigned shortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < shortest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code_point = value;
  return length;
}

// UTF-8 text as it is, but the C0 and C1 controls, DEL, the bidirectional
// overrides and isolates, '"' and '\' and every byte outside valid UTF-8 as
// \xNN per byte; the zero padding at the end of a field dropped.
std::string shown(const std::vector<unsigned char>& image, std::size_t at, std::size_t size) {
  while (size > 0 && image[at + size - 1] == 0) --size;
  std::string text;
  char item[5];
  // Zeros in the middle of a field are still here and come out as \x00; the trimming above took
  // just those at the end.
  for (std::size_t i = at; i < at + size;) {
    unsigned c = 0;
    const std::size_t length = utf8_at(image, i, at + size, &c);
    const bool plain = length != 0 && c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F) && c != '"' &&
                       c != '\\' && !(c >= 0x202A && c <= 0x202E) && !(c >= 0x2066 && c <= 0x2069);
    // An invalid byte is taken alone, so decoding starts afresh at the next byte and the loop
    // always moves on.
    const std::size_t taken = length == 0 ? 1 : length;
    // A character is copied or escaped as a whole: U+202E, stored as E2 80 AE, becomes
    // \xE2\x80\xAE.
    for (std::size_t k = i; k < i + taken; ++k) {
      if (plain) {
        text += static_cast<char>(image[k]);
      } else {
        std::snprintf(item, sizeof item, "\\x%02X", image[k]);
        text += item;
      }
    }
    i += taken;
  }
  return text;
}

// Sums the bytes from the title up to, but not including, the complement byte, so those fields
// must be final before it is called. The cast keeps the low eight bits: a sum of 0x100 gives
// -0x119, which is stored as 0xE7.
unsigned char complement_of(const std::vector<unsigned char>& image) {
  int sum = 0;
  for (std::size_t i = ROM_HEADER_TITLE_AT; i < ROM_HEADER_COMPLEMENT_AT; ++i) sum += image[i];
  return static_cast<unsigned char>(-sum - 0x19);
}

}  // namespace

std::string crc32_of(const std::vector<unsigned char>& bytes) {
  // The inner call returns zlib's starting value. No bytes at all give "00000000".
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size()));
  char text[9];
  std::snprintf(text, sizeof text, "%08lx", crc);
  return text;
}

namespace {

// By nettle, a library the tool does not use, so the tests' digests are
// not the tool's own arithmetic.
std::string digest_of(const nettle_hash& hash, const std::vector<unsigned char>& bytes) {
  // nettle describes each hash by its context size, digest size and three functions, so this
  // buffer suits whichever hash is passed in. The calls must run in the order init, update,
  // digest.
  std::vector<unsigned char> context(hash.context_size);
  hash.init(context.data());
  hash.update(context.data(), bytes.size(), bytes.data());
  std::vector<unsigned char> digest(hash.digest_size);
  hash.digest(context.data(), digest.size(), digest.data());
  return hex(digest.data(), digest.size());
}

}  // namespace

std::string sha1_of(const std::vector<unsigned char>& bytes) { return digest_of(nettle_sha1, bytes); }

std::string md5_of(const std::vector<unsigned char>& bytes) { return digest_of(nettle_md5, bytes); }

std::string sha256_of(const std::vector<unsigned char>& bytes) { return digest_of(nettle_sha256, bytes); }

std::string hash_line(const std::vector<unsigned char>& bytes) {
  return "CRC32=" + crc32_of(bytes) + " SHA1=" + sha1_of(bytes) + "\n";
}

// Reads the header at fixed offsets without a size check, so the image must hold a whole header.
std::string header_lines(const std::vector<unsigned char>& image, const std::string& verdict) {
  std::string text = "ROM header: title \"" + shown(image, ROM_HEADER_TITLE_AT, ROM_HEADER_TITLE_SIZE) +
                     "\", game code \"" + shown(image, ROM_HEADER_GAME_CODE_AT, ROM_HEADER_GAME_CODE_SIZE) +
                     "\", maker \"" + shown(image, ROM_HEADER_MAKER_AT, ROM_HEADER_MAKER_SIZE) + "\", version " +
                     std::to_string(image[ROM_HEADER_VERSION_AT]) + ".\n";
  const std::uint8_t fixed_byte = image[ROM_HEADER_FIXED_BYTE_AT];
  const std::uint8_t complement_byte = image[ROM_HEADER_COMPLEMENT_AT];
  const bool fixed_ok = fixed_byte == ROM_HEADER_FIXED_BYTE;
  const bool complement_ok = complement_byte == complement_of(image);
  if (fixed_ok && complement_ok) return text + "ROM header check: OK.\n";
  // Both start empty, so a check that passed adds nothing to the joined line below.
  char fixed[64] = "";
  char complement[64] = "";
  if (!fixed_ok) std::snprintf(fixed, sizeof fixed, "fixed byte 0x%02X, 0x96 expected", fixed_byte);
  if (!complement_ok)
    std::snprintf(complement, sizeof complement, "complement 0x%02X, 0x%02X expected", complement_byte,
                  complement_of(image));
  // The separator appears only when both checks fail. An image of zero bytes gives "fixed byte
  // 0x00, 0x96 expected; complement 0x00, 0xE7 expected".
  return text + "ROM header check fails (" + fixed + (!fixed_ok && !complement_ok ? "; " : "") + complement +
         "): " + verdict + ".\n";
}

std::string write_header_lines(const std::vector<unsigned char>& image) {
  const std::string lines = header_lines(image, FILE_VERDICT);
  // The outcome is read back from the text, so this wording must stay in step with header_lines.
  if (lines.find("ROM header check fails") == std::string::npos) return lines;
  return lines + "Add --fix-header to send it corrected (the file stays as it is).\n";
}

// Blank means 0xFF, counted from the end. A dump of 0x100 bytes whose last 0x10 are 0xFF gives an
// end of 0xF0 and 0x10 blank bytes; one that is 0xFF throughout ends at 0x0.
std::string data_end_line(const std::vector<unsigned char>& dump) {
  std::size_t end = dump.size();
  while (end > 0 && dump[end - 1] == 0xFF) --end;
  // Also taken for an empty dump, where both are 0.
  if (end == dump.size()) return "";
  char text[128];
  std::snprintf(text, sizeof text, "The data ends at 0x%zX; the 0x%zX bytes after it are blank.\n", end,
                dump.size() - end);
  return text;
}

// size is the length of the whole image, header included, and must be at least ROM_HEADER_SIZE.
std::vector<unsigned char> image_with_header(const std::string& title, const std::string& code,
                                             const std::string& maker, unsigned char version, std::size_t size) {
  std::vector<unsigned char> image(size);
  // The pattern runs 05, 12, 1F and repeats every 256 bytes. An image whose size is a multiple of
  // 256 beyond the header ends in 0xF8, so data_end_line has nothing to say about it.
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<unsigned char>(i * 13 + 5);
  // Clears the header from the title on, so that short fields end in zero padding and the bytes
  // not set below are zero.
  for (std::size_t i = ROM_HEADER_TITLE_AT; i < ROM_HEADER_SIZE; ++i) image[i] = 0;
  const auto put = [&image](const std::string& text, std::size_t at, std::size_t size) {
    // Text longer than its field is cut, so it cannot spill into the next one.
    for (std::size_t i = 0; i < size && i < text.size(); ++i) image[at + i] = static_cast<unsigned char>(text[i]);
  };
  put(title, ROM_HEADER_TITLE_AT, ROM_HEADER_TITLE_SIZE);
  put(code, ROM_HEADER_GAME_CODE_AT, ROM_HEADER_GAME_CODE_SIZE);
  put(maker, ROM_HEADER_MAKER_AT, ROM_HEADER_MAKER_SIZE);
  image[ROM_HEADER_FIXED_BYTE_AT] = ROM_HEADER_FIXED_BYTE;
  image[ROM_HEADER_VERSION_AT] = version;
  // Must come last: the sum covers the fields written above.
  image[ROM_HEADER_COMPLEMENT_AT] = complement_of(image);
  return image;
}

std::vector<unsigned char> made_up_rom() { return image_with_header(MADE_UP_TITLE, "AWRE", "01", 2, MADE_UP_ROM_SIZE); }

// The hashes are computed from known, so changing one byte of an image stops it matching. The game
// name holds &amp;, which a reader must turn into "&", and differs from the rom name, so a test
// can tell which of the two is shown.
std::string made_up_database(const std::vector<unsigned char>& known) {
  return "<?xml version=\"1.0\"?>\n<datafile>\n  <header><name>Made up</name></header>\n"
         "  <game name=\"Other Game (Europe)\">\n"
         "    <rom name=\"Other Game (Europe).gba\" size=\"4194304\" crc=\"12345678\" "
         "sha1=\"0123456789abcdef0123456789abcdef01234567\"/>\n  </game>\n"
         "  <game name=\"Wrenlo Test &amp; Friends (World)\">\n"
         "    <rom name=\"Wrenlo Test (World).gba\" size=\"" +
         std::to_string(known.size()) + "\" crc=\"" + crc32_of(known) + "\" sha1=\"" + sha1_of(known) +
         "\"/>\n  </game>\n</datafile>\n";
}
