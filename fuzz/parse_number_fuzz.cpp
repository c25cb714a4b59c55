// parse_number against the C library: the tool's conversion must agree with
// an independent one built on strtoull for every text, with and without the
// K/M multiplier, and must read nothing past the text's end.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/command_line.h"
#include "fuzz_support.h"

namespace {

// The conversion the tool's numbers follow, written another way: base 16
// only for a text that begins with "0x"; strtoull's parsing of spaces, sign
// and digits; a magnitude above 32 bits gives 0xFFFFFFFF; a "-" negates
// modulo 2^32; K or M right where the conversion stopped scales a length.
std::uint32_t reference(const char* text, bool with_multiplier) {
  const int base = (text[0] == '0' && text[1] == 'x') ? 16 : 10;
  char* stop = nullptr;
  errno = 0;
  const unsigned long long raw = std::strtoull(text, &stop, base);
  std::uint32_t value;
  if (stop == text) {
    value = 0;
  } else {
    const char* at = text;
    while (*at == ' ' || (*at >= '\t' && *at <= '\r')) ++at;
    const bool negative = *at == '-';
    const unsigned long long magnitude = negative ? 0ull - raw : raw;
    if (errno == ERANGE || magnitude > 0xFFFFFFFFull) {
      value = 0xFFFFFFFFu;
    } else {
      value = static_cast<std::uint32_t>(magnitude);
      if (negative) value = 0u - value;
    }
  }
  if (with_multiplier) {
    if (*stop == 'k' || *stop == 'K') {
      value <<= 10;
    } else if (*stop == 'm' || *stop == 'M') {
      value <<= 20;
    }
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An argument is a C string: the text up to the first zero byte, in a
  // buffer of exactly its length so any read beyond it is caught.
  const void* zero = size > 0 ? std::memchr(data, 0, size) : nullptr;
  const std::size_t length = zero != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - data) : size;
  char* text = static_cast<char*>(std::malloc(length + 1));
  if (length > 0) std::memcpy(text, data, length);
  text[length] = '\0';
  for (bool with_multiplier : {false, true}) {
    const std::uint32_t got = static_cast<std::uint32_t>(parse_number(text, with_multiplier));
    const std::uint32_t expected = reference(text, with_multiplier);
    if (got != expected) {
      char detail[128];
      std::snprintf(detail, sizeof detail, "multiplier %d: parse_number gave 0x%X, expected 0x%X",
                    with_multiplier ? 1 : 0, got, expected);
      fuzz_fail("parse_number disagrees with strtoull", std::string(detail) + " for \"" + text + "\"");
    }
  }
  std::free(text);
  return 0;
}
