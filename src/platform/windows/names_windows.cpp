// Names Windows would not take exactly as typed: it drops trailing dots and
// spaces, holds no name with certain characters, opens a device for CON,
// NUL, COM1 and the like in every folder, and reads "C:x" beside a current
// folder of drive C: that nothing shows. Such a name is refused, for every
// file the tool or a program opens, rather than reaching another file.
#include <cctype>
#include <cstring>

#include "platform/platform.h"
#include "platform/windows/names_beneath.h"

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

const char* const TRAILING_DOT_OR_SPACE =
    "Windows drops the dots and spaces at the end of a name, so another file would be used (such a name can be made "
    "only in the \\\\?\\ form, which Explorer and most programs cannot then open or delete)";
const char* const FORBIDDEN_CHARACTER = "a name on Windows cannot hold < > : \" | ? * or a control character";
const char* const DEVICE_NAME =
    "CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 name devices on Windows, in every folder and with any "
    "extension; of them only NUL itself is taken, as the device that keeps nothing";
const char* const DRIVE_RELATIVE =
    "a drive letter with no \\ after it names a file in that drive's current folder, which nothing shows; give the "
    "whole path (C:\\...) or no drive letter";

bool forbidden(unsigned char c) {
  return c < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*';
}

bool equal_ignoring_case(const char* text, const char* word) {
  for (; *text != '\0' && *word != '\0'; ++text, ++word)
    if (std::toupper(static_cast<unsigned char>(*text)) != *word) return false;
  return *text == '\0' && *word == '\0';
}

}  // namespace

const char* unusable_name_reason(const char* name) {
  // "\\?\" and "\\.\": the raw forms, taken by the system exactly as written.
  if (is_separator(name[0]) && is_separator(name[1]) && (name[2] == '?' || name[2] == '.') && is_separator(name[3]))
    return nullptr;
  if (equal_ignoring_case(name, "NUL")) return nullptr;
  const char* at = name;
  if (std::isalpha(static_cast<unsigned char>(name[0])) != 0 && name[1] == ':') {
    if (!is_separator(name[2])) return DRIVE_RELATIVE;
    at = name + 2;
  }
  while (*at != '\0') {
    while (is_separator(*at)) ++at;
    const char* end = at;
    while (*end != '\0' && !is_separator(*end)) ++end;
    const std::size_t length = static_cast<std::size_t>(end - at);
    const bool dot = length == 1 && at[0] == '.';
    const bool dot_dot = length == 2 && at[0] == '.' && at[1] == '.';
    if (length > 0 && !dot && !dot_dot) {
      for (const char* c = at; c < end; ++c)
        if (forbidden(static_cast<unsigned char>(*c))) return FORBIDDEN_CHARACTER;
      if (end[-1] == '.' || end[-1] == ' ') return TRAILING_DOT_OR_SPACE;
      if (is_windows_device_name(at, length)) return DEVICE_NAME;
    }
    at = end;
  }
  return nullptr;
}
