#include "cli/usage_text.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "cart/dump_database.h"
#include "cli/options.h"
#include "link/cable_backend.h"
#include "run/data_hashes.h"
#include "run/messages.h"

#ifndef WRENLO_VERSION
// Stands in when the build defines no version; --version then prints "wrenlo unknown".
#define WRENLO_VERSION "unknown"
#endif

namespace {

struct Setting {
  const char* name;
  const char* meaning;
};

// The settings of the tool itself; the backends' own come first
// (backend_settings).
const Setting SETTINGS[] = {
    {"WRENLO_ROOT", "the directory that stands for c: of the loader files"},
    {"WRENLO_DAT", "the dump database when --dat is not given"},
};

// Wide enough for the longest option with its value, "--timeout SECONDS".
constexpr int NAME_COLUMN = 17;
// Where the text of an option or a setting begins, and of a command.
constexpr std::size_t TEXT_COLUMN = NAME_COLUMN + 3;
constexpr std::size_t COMMAND_TEXT_COLUMN = 27;
// The help fits a terminal of the classic width.
constexpr std::size_t HELP_WIDTH = 80;

// Says `lead`, then `text` from `column` on, broken between words so that
// no line is wider than HELP_WIDTH; a lead that reaches the column puts the
// text on the next line. An option named in the text stays with the word
// before it: a line that began with "--" would read as an option of its own
// (to help2man too).
void say_wrapped(const std::string& lead, std::size_t column, const char* text) {
  std::string line = lead;
  if (line.size() >= column && line.find_first_not_of(' ') != std::string::npos) {
    say("%s\n", line.c_str());
    line.clear();
  }
  line.resize(column, ' ');
  bool empty = true;
  for (const char* at = text; *at != '\0';) {
    const char* end = std::strchr(at, ' ');
    while (end != nullptr && end[1] == '-') end = std::strchr(end + 1, ' ');
    if (end == nullptr) end = at + std::strlen(at);
    const std::size_t length = static_cast<std::size_t>(end - at);
    if (!empty && line.size() + 1 + length > HELP_WIDTH) {
      say("%s\n", line.c_str());
      line.assign(column, ' ');
      empty = true;
    }
    if (!empty) line += ' ';
    line.append(at, length);
    empty = false;
    at = *end == ' ' ? end + 1 : end;
  }
  say("%s\n", line.c_str());
}

}  // namespace

const char* const BANNER = "*********** TARROW USB CONSOLE TOOL Ver 3.54 + RTC ************\n";

const char* const USAGE_POINTER_LINE =
    "More: wrenlo --help (every command and option), wrenlo doctor (checks a set-up).\n";

void print_banner() { say("%s", BANNER); }

namespace {

void print_usage_lines() {
  say("FLASH READ ------- wrenlo fr file_name [start_offset len(?? ??k ??m)]\n");
  say("FLASH WRITE ------ wrenlo fw file_name [start_offset len(?? ??k ??m)]\n");
  say("FLASH APEND ------ wrenlo fa file_name\n");
  say("FLASH ALL ERASE -- wrenlo fe\n");
  say("SAVE READ -------- wrenlo sr file_name [start_offset len(?? ??k ??m)]\n");
  say("SAVE WRITE ------- wrenlo sw file_name [start_offset len(?? ??k ??m)]\n");
  say("PGM LOAD & GO ---- wrenlo pgm_file\n");
  say("RTC LOAD & GO ---- wrenlo rtc rtc_pgm_file\n");
}

}  // namespace

void print_usage() {
  print_usage_lines();
  say("%s", USAGE_POINTER_LINE);
}

void print_help() {
  print_usage_lines();
  say_wrapped("  ", 2, "(rtc_pgm_file may be left out: wrenlo rtc loads rtcset.gba from the current directory)");
  say("\nMore commands:\n");
  say_wrapped("  wrenlo info [file_name]", COMMAND_TEXT_COLUMN,
              "identify the cartridge and show its ROM header (only the header is read); with a file name: the "
              "header of that file, no cable");
  say_wrapped("  wrenlo fv file_name [start_offset len]", COMMAND_TEXT_COLUMN,
              "compare file_name with the flash ROM, nothing written; status 1 when they differ");
  say_wrapped("  wrenlo sv file_name [start_offset len]", COMMAND_TEXT_COLUMN,
              "compare file_name with the save memory, nothing written; status 1 when they differ");
  say_wrapped("  wrenlo doctor", COMMAND_TEXT_COLUMN,
              "check what a run needs (loader files, cable, state directory, dump database), one line each with "
              "what fixes it; nothing is sent to any device");
  say_wrapped("  wrenlo recover", COMMAND_TEXT_COLUMN,
              "finish, from the journal in the state directory, every fw --erase or sw that was cut short on the "
              "cartridge plugged in (--list, --undo ID, --discard ID)");
  say("\nOptions (anywhere on the command line; -- ends them):\n");
  for (std::size_t i = 0; i < OPTION_COUNT; ++i) {
    const OptionSpec& option = OPTIONS[i];
    std::string name = std::string("  ") + option.name;
    if (option.value_name != nullptr)
      name += option.value_optional ? std::string(" [") + option.value_name + "]" : std::string(" ") + option.value_name;
    // The commands it belongs to lead its text, always in this form: the
    // bash completion reads them to offer each command only its options.
    std::string text = option.help;
    if (option.applies_to != nullptr) {
      const char* who = std::strncmp(option.applies_to, "the ", 4) == 0 ? option.applies_to + 4 : option.applies_to;
      text = std::string(who) + ": " + text;
    }
    say_wrapped(name, TEXT_COLUMN, text.c_str());
  }
  if (!dump_database_available())
    say_wrapped("  --dat FILE", TEXT_COLUMN, "not in this build: it has no XML library (expat) to read a dump database");
  say("\nSettings (environment variables):\n");
  std::size_t backend_count = 0;
  const BackendSetting* backend = backend_settings(&backend_count);
  for (std::size_t i = 0; i < backend_count; ++i) {
    say_wrapped(std::string("  ") + backend[i].name, TEXT_COLUMN, backend[i].meaning);
  }
  for (const Setting& setting : SETTINGS) {
    const bool unused = std::strcmp(setting.name, "WRENLO_DAT") == 0 && !dump_database_available();
    say_wrapped(std::string("  ") + setting.name, TEXT_COLUMN,
                unused ? "not used by this build (no --dat)" : setting.meaning);
  }
}

std::string version_lines() {
  char text[1024];
  const char* usb_library = backend_usb_library();
  const char* xml_reader = dump_database_library_version();
  std::snprintf(text, sizeof text, "wrenlo %s\n%s\nlibgcrypt %s\n%s\nnlohmann-json %d.%d.%d\n", WRENLO_VERSION,
                usb_library != nullptr ? usb_library : "libusb: not in this build", hash_library_version(),
                xml_reader != nullptr ? xml_reader : "expat: not in this build (no --dat)", NLOHMANN_JSON_VERSION_MAJOR,
                NLOHMANN_JSON_VERSION_MINOR, NLOHMANN_JSON_VERSION_PATCH);
  return text;
}

void print_version() { say("%s", version_lines().c_str()); }
