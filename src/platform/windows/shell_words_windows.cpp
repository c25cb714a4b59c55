/*
 * Puts double quotes around text that is empty or not all plain.
 */
#include "platform/shell_words.h"

#include <cstring>

std::string shell_word(const std::string& text) {
  constexpr const char* PLAIN = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.:\\/-";
  bool plain = !text.empty();
  // strchr also matches the closing zero, hence the '\0' test.
  for (char c : text) plain = plain && c != '\0' && std::strchr(PLAIN, c) != nullptr;
  if (plain) return text;
  return "\"" + text + "\"";
}
