#include "cli/usage_text.h"

#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "cart/dump_database.h"
#include "cli/options.h"
#include "link/cable_backend.h"
#include "run/data_hashes.h"
#include "run/messages.h"

#ifndef WRENLO_VERSION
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

}  // namespace

const char* const BANNER = "*********** TARROW USB CONSOLE TOOL Ver 3.54 + RTC ************\n";

void print_banner() { say("%s", BANNER); }

void print_usage() {
  say("FLASH READ ------- wrenlo fr file_name [start_offset len(?? ??k ??m)]\n");
  say("FLASH WRITE ------ wrenlo fw file_name [start_offset len(?? ??k ??m)]\n");
  say("FLASH APEND ------ wrenlo fa file_name\n");
  say("FLASH ALL ERASE -- wrenlo fe\n");
  say("SAVE READ -------- wrenlo sr file_name [start_offset len(?? ??k ??m)]\n");
  say("SAVE WRITE ------- wrenlo sw file_name [start_offset len(?? ??k ??m)]\n");
  say("PGM LOAD & GO ---- wrenlo pgm_file\n");
  say("RTC LOAD & GO ---- wrenlo rtc rtc_pgm_file\n");
}

void print_help() {
  print_usage();
  say("  (rtc_pgm_file may be left out: wrenlo rtc loads rtcset.gba from the current directory)\n");
  say("\nMore commands:\n");
  say("  wrenlo info [file_name]  identify the cartridge and show its ROM header (only the header is read);\n"
      "                           with a file name: the header of that file, no cable\n");
  say("  wrenlo fv file_name [start_offset len]\n"
      "                           compare file_name with the flash ROM, nothing written; status 1 when they differ\n");
  say("  wrenlo sv file_name [start_offset len]\n"
      "                           compare file_name with the save memory, nothing written; status 1 when they differ\n");
  say("  wrenlo doctor            check what a run needs (loader files, cable, state directory, dump\n"
      "                           database), one line each with what fixes it; nothing is sent to any device\n");
  say("\nOptions (anywhere on the command line; -- ends them):\n");
  for (std::size_t i = 0; i < OPTION_COUNT; ++i) {
    const OptionSpec& option = OPTIONS[i];
    char name[64];
    std::snprintf(name, sizeof name, "%s%s%s", option.name, option.value_name != nullptr ? " " : "",
                  option.value_name != nullptr ? option.value_name : "");
    say("  %-*s %s\n", NAME_COLUMN, name, option.help);
  }
  if (!dump_database_available())
    say("  %-*s not in this build: it has no XML library (expat) to read a dump database\n", NAME_COLUMN, "--dat FILE");
  say("\nSettings (environment variables):\n");
  std::size_t backend_count = 0;
  const BackendSetting* backend = backend_settings(&backend_count);
  for (std::size_t i = 0; i < backend_count; ++i) {
    say("  %-*s %s\n", NAME_COLUMN, backend[i].name, backend[i].meaning);
  }
  for (const Setting& setting : SETTINGS) {
    const bool unused = std::strcmp(setting.name, "WRENLO_DAT") == 0 && !dump_database_available();
    say("  %-*s %s\n", NAME_COLUMN, setting.name, unused ? "not used by this build (no --dat)" : setting.meaning);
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
