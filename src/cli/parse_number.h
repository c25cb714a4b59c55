// The numbers of the command line: the start offset and length of fr, fw,
// sr and sw, and the seconds of --timeout.
#pragma once

#include <cstdint>

// Converts one argument: decimal, or hexadecimal after "0x" or "0X"; with
// with_multiplier, one K or M (or KB, MB, any case) after the digits scales
// it. -1 and 0xFFFFFFFF give -1, "not given". Returns false for a text that
// would be misread: no digits, stray characters, a value or product beyond
// 32 bits, a negative number below -0x80000000 or with a multiplier.
bool parse_number(const char* text, bool with_multiplier, std::int32_t* result);

// The command line's one rule of case: the ASCII letters a to z become A
// to Z, every other byte stays as it is.
inline char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
