/*
 * Turns the text of one number into a signed 64-bit value, reading sign, base, digits and suffix
 * in one pass from left to right. The whole text must be used up, and *value is written only on
 * success.
 */
#include "sim/sim_numbers.h"

namespace sim {

bool parse_sim_number(const std::string& text, std::int64_t* value) {
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && text[at] == '-') {
    negative = true;
    ++at;
  }
  unsigned base = 10;
  // Asks for something after the prefix: a bare "0x" is read as decimal 0 and then fails on the
  // suffix x.
  if (text.size() - at > 2 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
    base = 16;
    at += 2;
  }
  std::uint64_t number = 0;
  std::size_t digits = 0;
  for (; at < text.size(); ++at, ++digits) {
    char c = text[at];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      break;
    }
    number = number * base + digit;
    // Tested after each digit, so neither the next digit nor the suffix multiplication can wrap 64
    // bits.
    if (number > 0xFFFFFFFFFFull) return false;
  }
  if (digits == 0) return false;
  if (at < text.size()) {
    char suffix = text[at++];
    if (suffix == 'k' || suffix == 'K') {
      number *= 1024;
    } else if (suffix == 'm' || suffix == 'M') {
      number *= 1024 * 1024;
    } else {
      return false;
    }
    if (at != text.size()) return false;
  }
  if (number > 0xFFFFFFFFFFFFull) return false;
  *value = negative ? -static_cast<std::int64_t>(number) : static_cast<std::int64_t>(number);
  return true;
}

}  // namespace sim
