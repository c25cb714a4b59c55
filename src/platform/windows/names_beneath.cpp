#include "platform/windows/names_beneath.h"

#include <cctype>
#include <cstring>
#include <initializer_list>

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool same_letters(const char* text, std::size_t length, const char* word) {
  if (std::strlen(word) != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != word[i]) return false;
  }
  return true;
}

}  // namespace

// "nul.txt" is NUL too, and "NUL .txt".
bool is_windows_device_name(const char* part, std::size_t length) {
  std::size_t base = 0;
  while (base < length && part[base] != '.') ++base;
  while (base > 0 && part[base - 1] == ' ') --base;  // "NUL .txt"
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (same_letters(part, base, device)) return true;
  }
  if (base < 4 || !(same_letters(part, 3, "COM") || same_letters(part, 3, "LPT"))) return false;
  if (base == 4) return std::isdigit(static_cast<unsigned char>(part[3])) != 0;
  // Windows counts the superscript digits as digits there too: "COM¹",
  // "LPT²", "COM³.txt" (U+00B9, U+00B2, U+00B3 in UTF-8).
  const unsigned char lead = static_cast<unsigned char>(part[3]);
  const unsigned char trail = static_cast<unsigned char>(part[4]);
  return base == 5 && lead == 0xC2 && (trail == 0xB9 || trail == 0xB2 || trail == 0xB3);
}

HostOpenRefusal windows_name_refusal(const char* name) {
  // "\\server\share", "\\?\C:\", "\\.\pipe\x"; then "\x", from the top of the drive.
  if (is_separator(name[0]) && is_separator(name[1])) return HostOpenRefusal::device;
  if (is_separator(name[0])) return HostOpenRefusal::absolute;
  // "C:x" (the current folder of drive C:) and "file:stream" alike.
  if (std::strchr(name, ':') != nullptr) return HostOpenRefusal::drive;

  int depth = 0;
  for (const char* at = name; *at != '\0';) {
    while (is_separator(*at)) ++at;
    const char* end = at;
    while (*end != '\0' && !is_separator(*end)) ++end;
    const std::size_t length = static_cast<std::size_t>(end - at);
    const bool dot = length == 1 && at[0] == '.';
    const bool dot_dot = length == 2 && at[0] == '.' && at[1] == '.';
    // Windows drops trailing dots and blanks from a part, so ". ." and
    // "... " are read as "." or ".."; such a part is refused.
    bool only_dots_and_blanks = length > 0;
    for (std::size_t i = 0; i < length; ++i) only_dots_and_blanks = only_dots_and_blanks && (at[i] == '.' || at[i] == ' ');
    if (only_dots_and_blanks && !dot && !dot_dot) return HostOpenRefusal::above_root;
    if (dot_dot) {
      if (--depth < 0) return HostOpenRefusal::above_root;
    } else if (length > 0 && !dot) {
      if (is_windows_device_name(at, length)) return HostOpenRefusal::device;
      ++depth;
    }
    at = end;
  }
  return HostOpenRefusal::none;
}
