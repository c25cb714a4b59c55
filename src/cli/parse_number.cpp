/*
 * Reads a number in one pass: blanks, sign, "0x", digits, an optional multiplier, then the end of
 * the text. Each step refuses what it cannot take, and *result is written only on success. The
 * value is held in 64 bits so that overflow can be seen before it is narrowed to 32.
 */
#include "cli/parse_number.h"

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int digit_value(char c, int base) {
  int value;
  if (c >= '0' && c <= '9') {
    value = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    value = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    value = c - 'A' + 10;
  } else {
    return -1;
  }
  // In base 10 the letters, worth 10 to 15, end the digits just as the terminator does.
  return value < base ? value : -1;
}

}  // namespace

bool parse_number(const char* text, bool with_multiplier, std::int32_t* result) {
  const char* at = text;
  while (is_space(*at)) ++at;
  bool negative = false;
  if (*at == '+' || *at == '-') {
    negative = *at == '-';
    ++at;
  }
  int base = 10;
  if (at[0] == '0' && (at[1] == 'x' || at[1] == 'X')) {
    base = 16;
    at += 2;
  }
  std::uint64_t value = 0;
  const char* digits = at;
  for (int digit; (digit = digit_value(*at, base)) >= 0; ++at) {
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    // Checked at each digit, so the next multiplication by 16 cannot overflow 64 bits.
    if (value > 0xFFFFFFFFu) return false;  // beyond 32 bits
  }
  if (at == digits) return false;  // no digits

  int shift = 0;
  if (with_multiplier && (ascii_upper(*at) == 'K' || ascii_upper(*at) == 'M')) {
    shift = ascii_upper(*at) == 'K' ? 10 : 20;
    ++at;
    if (ascii_upper(*at) == 'B') ++at;  // 2KB, 4MB
  }
  if (*at != '\0') return false;  // stray characters: 1.5m, 12q

  if (negative) {
    // Only as far as a signed 32-bit number reaches; -1 is "not given".
    if (value > 0x80000000u || shift != 0) return false;
    *result = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(value));
    return true;
  }
  // 4M gives 0x400000; 4096M would be 0x100000000 and is refused.
  if (shift != 0 && (value << shift) > 0xFFFFFFFFu) return false;
  *result = static_cast<std::int32_t>(static_cast<std::uint32_t>(value << shift));
  return true;
}
