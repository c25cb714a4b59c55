// The command line and the settings as the user typed them: taken from the
// system's wide form and held as UTF-8, so no character is mapped through
// the ANSI code page on its way in ("Ωmega.bin" must not become
// "Omega.bin"). Text for the console goes out as UTF-8 too.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/wide_names.h"

namespace {

UINT console_output_page = 0;

void restore_console_output_page() { SetConsoleOutputCP(console_output_page); }

// The console shows the tool's UTF-8 text as such while the run lasts.
void console_speaks_utf8() {
  DWORD console_mode = 0;
  const bool console = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &console_mode) != 0 ||
                       GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &console_mode) != 0;
  if (!console) return;
  console_output_page = GetConsoleOutputCP();
  if (console_output_page == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
  std::atexit(restore_console_output_page);
}

}  // namespace

void keep_standard_descriptors_taken() {}
int standard_output_write_error() { return 0; }

bool take_command_line_as_typed(int* argc, char*** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return true;  // keep the C library's reading
  // Kept for the whole run: argv points into them.
  static std::vector<std::string> texts;
  static std::vector<char*> pointers;
  texts.assign(static_cast<std::size_t>(count), std::string());
  for (int i = 0; i < count; ++i) {
    if (!utf8_from_wide(wide[i], &texts[static_cast<std::size_t>(i)])) {
      std::fprintf(stderr, "wrenlo: argument %d holds a character that is not valid Unicode (a lone surrogate); "
                           "no file can be named by it as typed\n", i);
      LocalFree(wide);
      return false;
    }
  }
  LocalFree(wide);
  pointers.clear();
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  *argc = count;
  *argv = pointers.data();
  console_speaks_utf8();
  return true;
}

const char* environment_setting(const char* name) {
  std::wstring wide_name;
  if (!wide_from_utf8(name, &wide_name)) return nullptr;
  const wchar_t* value = _wgetenv(wide_name.c_str());
  if (value == nullptr) return nullptr;
  // Kept for the run (a deque does not move what it holds); a run asks for
  // a few settings, once each.
  static std::deque<std::string> values;
  std::string text;
  if (!utf8_from_wide(value, &text)) return nullptr;
  for (const std::string& kept : values)
    if (kept == text) return kept.c_str();
  values.push_back(text);
  return values.back().c_str();
}
