/*
 * Makes outside bytes fit to show by walking them one UTF-8 character at a time. Each step decodes
 * a sequence, decides whether it is copied or written as \xNN, and checks the room before writing.
 * File names take the same path, through static buffers that are reused in turn.
 */
#include "run/outside_text.h"

#include <cstdint>
#include <cstring>

namespace {

// The length of the valid UTF-8 sequence at `at` (of `left` bytes), and its
// code point; 0 when the byte there does not begin one.
std::size_t utf8_sequence(const std::uint8_t* at, std::size_t left, std::uint32_t* code_point) {
  const std::uint8_t lead = at[0];
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  }
  std::size_t length = 0;
  std::uint8_t low = 0x80;  // the range of the second byte, which rules out
  std::uint8_t high = 0xBF; // overlong forms, surrogates and past U+10FFFF
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The length test comes first, so a sequence cut off by the end of the input is never read past
  // it.
  if (left < length || at[1] < low || at[1] > high) return 0;
  // Keeps the lead byte's payload bits: for 0xE2, length 3, the mask is 0x0F and leaves 2.
  std::uint32_t value = lead & (0xFFu >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    if ((at[i] & 0xC0) != 0x80) return 0;
    value = value << 6 | (at[i] & 0x3Fu);
  }
  *code_point = value;
  return length;
}

bool shown_escaped(std::uint32_t code_point, bool quoted) {
  if (code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F)) return true;  // C0, DEL, C1
  if ((code_point >= 0x202A && code_point <= 0x202E) || (code_point >= 0x2066 && code_point <= 0x2069)) return true;
  return quoted && (code_point == '"' || code_point == '\\');
}

}  // namespace

std::size_t escape_outside_text(const char* bytes, std::size_t size, bool quoted, char* text, std::size_t room) {
  static const char DIGITS[] = "0123456789ABCDEF";
  const auto* in = reinterpret_cast<const std::uint8_t*>(bytes);
  std::size_t at = 0;
  for (std::size_t i = 0; i < size;) {
    std::uint32_t code_point = 0;
    const std::size_t length = utf8_sequence(in + i, size - i, &code_point);
    // An invalid byte is taken alone, so decoding resumes at the very next byte.
    const std::size_t taken = length == 0 ? 1 : length;
    const bool escaped = length == 0 || shown_escaped(code_point, quoted);
    // Using >= keeps one byte for the terminator. U+202E is three bytes, E2 80 AE, so it needs 12
    // characters or is left out whole.
    if (at + (escaped ? 4 * taken : taken) >= room) break;
    for (std::size_t k = 0; k < taken; ++k) {
      const std::uint8_t byte = in[i + k];
      if (escaped) {
        text[at++] = '\\';
        text[at++] = 'x';
        text[at++] = DIGITS[byte >> 4];
        text[at++] = DIGITS[byte & 0xF];
      } else {
        text[at++] = static_cast<char>(byte);
      }
    }
    i += taken;
  }
  text[at] = '\0';
  return at;
}

const char* shown_file_name(const char* name) {
  static char texts[4][4 * 4096 + 1];
  static unsigned next = 0;
  // A fifth call overwrites the text the first one returned.
  char* text = texts[next++ % 4];
  std::size_t size = std::strlen(name);
  // The cut may split a character; its leftover bytes then come out as \xNN.
  if (size > 4096) size = 4096;
  escape_outside_text(name, size, false, text, sizeof texts[0]);
  return text;
}
