// parse_number against the C library: the tool's conversion must agree with
// an independent one built on strtoull for every text, with and without the
// K/M multiplier, and must read nothing past the text's end.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/parse_number.h"
#include "fuzz_support.h"

namespace {

// The rules written another way: spaces, one sign, "0x" or "0X" for base
// 16, digits read by strtoull, then (for a length) K or M with an optional
// B, then nothing. A value beyond 32 bits, a negative one below -2^31 or
// with a multiplier, and any stray character are refused.
bool reference(const char* text, bool with_multiplier, std::uint32_t* result) {
  const char* at = text;
  while (*at == ' ' || (*at >= '\t' && *at <= '\r')) ++at;
  const bool negative = *at == '-';
  if (*at == '+' || *at == '-') ++at;
  int base = 10;
  if (at[0] == '0' && (at[1] == 'x' || at[1] == 'X')) {
    base = 16;
    at += 2;
  }
  // strtoull would take its own spaces, sign and prefix: only digits here.
  if (base == 16 ? !std::isxdigit(static_cast<unsigned char>(*at)) : !std::isdigit(static_cast<unsigned char>(*at))) {
    return false;
  }
  // Only the run of digits goes to strtoull, which would also take a second
  // "0x" of its own.
  std::size_t span = 0;
  while (base == 16 ? std::isxdigit(static_cast<unsigned char>(at[span])) : std::isdigit(static_cast<unsigned char>(at[span]))) {
    ++span;
  }
  const std::string digits(at, span);
  errno = 0;
  const unsigned long long value = std::strtoull(digits.c_str(), nullptr, base);
  const char* stop = at + span;
  if (errno == ERANGE || value > 0xFFFFFFFFull) return false;
  unsigned long long scaled = value;
  bool scaled_up = false;
  if (with_multiplier && (*stop == 'k' || *stop == 'K' || *stop == 'm' || *stop == 'M')) {
    scaled = value * ((*stop == 'k' || *stop == 'K') ? 1024ull : 1048576ull);
    scaled_up = true;
    ++stop;
    if (*stop == 'b' || *stop == 'B') ++stop;
  }
  if (*stop != '\0') return false;
  if (negative) {
    if (scaled_up || value > 0x80000000ull) return false;
    *result = static_cast<std::uint32_t>(0u - static_cast<std::uint32_t>(value));
    return true;
  }
  if (scaled > 0xFFFFFFFFull) return false;
  *result = static_cast<std::uint32_t>(scaled);
  return true;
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
    std::int32_t got = 0;
    std::uint32_t expected = 0;
    const bool taken = parse_number(text, with_multiplier, &got);
    const bool expected_taken = reference(text, with_multiplier, &expected);
    if (taken != expected_taken || (taken && static_cast<std::uint32_t>(got) != expected)) {
      char detail[160];
      std::snprintf(detail, sizeof detail, "multiplier %d: parse_number %s 0x%X, the reference %s 0x%X",
                    with_multiplier ? 1 : 0, taken ? "took" : "refused", static_cast<std::uint32_t>(got),
                    expected_taken ? "took" : "refused", expected);
      fuzz_fail("parse_number disagrees with strtoull", std::string(detail) + " for \"" + text + "\"");
    }
  }
  std::free(text);
  return 0;
}
