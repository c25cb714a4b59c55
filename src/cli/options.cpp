#include "cli/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/command_line.h"
#include "platform/platform.h"
#include "run/run_options.h"

namespace {

bool set_no_verify(const char*) {
  run_options.verify = false;
  return true;
}

bool set_erase(const char*) {
  run_options.erase = true;
  return true;
}

bool set_trace(const char* value) {
  if (value[0] == '\0') return false;
  run_options.trace_file = value;
  return true;
}

bool set_trace_full(const char*) {
  run_options.trace_full = true;
  return true;
}

bool set_root(const char* directory) {
  if (directory[0] == '\0') return false;
  run_options.root = directory;
  return true;
}

bool set_read_only(const char*) {
  run_options.read_only = true;
  return true;
}

// Whole seconds, 1 to MAX_TIMEOUT_SECONDS.
bool set_timeout(const char* seconds) {
  std::int32_t value = 0;
  if (!parse_number(seconds, false, &value) || value < 1 || value > MAX_TIMEOUT_SECONDS) return false;
  run_options.timeout_seconds = static_cast<unsigned>(value);
  return true;
}

bool set_json(const char*) {
  run_options.json = true;
  return true;
}

bool set_help(const char*) {
  run_options.help = true;
  return true;
}

bool set_version(const char*) {
  run_options.version = true;
  return true;
}

#ifdef WRENLO_HAVE_DUMP_DATABASE
bool set_dat(const char* value) {
  if (value[0] == '\0') return false;
  run_options.dat_file = value;
  return true;
}
#endif

const OptionSpec* find_option(const char* name, std::size_t length) {
  for (std::size_t i = 0; i < OPTION_COUNT; ++i) {
    if (std::strlen(OPTIONS[i].name) == length && std::strncmp(OPTIONS[i].name, name, length) == 0) return &OPTIONS[i];
  }
  return nullptr;
}

char problem[512];

const char* report(const char* format, const char* first, const char* second = "") {
  std::snprintf(problem, sizeof problem, format, first, second);
  return problem;
}

}  // namespace

const OptionSpec OPTIONS[] = {
    {"--no-verify", nullptr, "do not read back and compare what fw, fa and sw wrote", set_no_verify},
    {"--erase", nullptr, "fw: erase the blocks the write covers first, keeping their other bytes", set_erase},
    {"--root", "DIR", "program modes: open the program's files beneath DIR only", set_root},
    {"--read-only", nullptr, "program modes: refuse every open that could create, truncate or write", set_read_only},
    {"--timeout", "SECONDS", "program modes: end the run with status 124 if it has not ended by then", set_timeout},
#ifdef WRENLO_HAVE_DUMP_DATABASE
    {"--dat", "FILE", "fr of a whole ROM: look the dump up in this Logiqx XML database (or WRENLO_DAT)", set_dat},
#endif
    {"--json", nullptr, "messages to standard error; one JSON report on standard output at the end", set_json},
    {"--trace", "FILE", "write every operation on the cable's pipes to FILE, for a problem report", set_trace},
    {"--trace-full", nullptr, "with --trace: every byte of long transfers too (wrenlo-sim --replay needs them)",
     set_trace_full},
    {"--help", nullptr, "this text (also -h)", set_help},
    {"--version", nullptr, "the versions of wrenlo and of the libraries it uses", set_version},
};
const std::size_t OPTION_COUNT = sizeof OPTIONS / sizeof OPTIONS[0];

namespace {

// "/?" and "-?" ask for the help on Windows, as its own tools answer them
// (no file can be named "?" there); elsewhere they stay names.
bool windows_help_word(const char* argument) {
  return path_separator() == '\\' && (std::strcmp(argument, "/?") == 0 || std::strcmp(argument, "-?") == 0);
}

}  // namespace

const char* take_options(int& argc, char** argv) {
  int kept = 1;
  bool options_ended = false;
  const char* first_problem = nullptr;
#ifdef WRENLO_HAVE_DUMP_DATABASE
  // The setting first; --dat overrides it.
  const char* dat_setting = environment_setting("WRENLO_DAT");
  if (dat_setting != nullptr && dat_setting[0] != '\0') run_options.dat_file = dat_setting;
#endif
  for (int i = 1; i < argc; ++i) {
    char* argument = argv[i];
    if (!options_ended && (std::strcmp(argument, "-h") == 0 || windows_help_word(argument))) {
      run_options.help = true;  // the one short option, as every tool has it
      continue;
    }
    if (options_ended || std::strncmp(argument, "--", 2) != 0) {
      argv[kept++] = argument;
      continue;
    }
    if (argument[2] == '\0') {
      options_ended = true;  // "--": everything after it is positional
      continue;
    }
    // --name=value or --name value
    const char* equals = std::strchr(argument, '=');
    const std::size_t name_length = equals != nullptr ? static_cast<std::size_t>(equals - argument) : std::strlen(argument);
    const OptionSpec* option = find_option(argument, name_length);
    if (first_problem != nullptr) continue;
    if (option == nullptr) {
      first_problem = report("Unknown option %s.\n", argument);
      continue;
    }
    const char* value = nullptr;
    if (option->value_name != nullptr) {
      if (equals != nullptr) {
        value = equals + 1;
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        first_problem = report("Option %s needs a value.\n", option->name);
        continue;
      }
    } else if (equals != nullptr) {
      first_problem = report("Option %s takes no value.\n", option->name);
      continue;
    }
    if (!option->apply(value)) {
      first_problem = report("Bad value %s for option %s.\n", value != nullptr ? value : "", option->name);
    }
  }
  argv[kept] = nullptr;
  argc = kept;
  if (first_problem == nullptr && run_options.trace_full && run_options.trace_file == nullptr) {
    first_problem = "Option --trace-full needs --trace FILE.\n";
  }
  return first_problem;
}

void command_line_for_trace(int argc, char** argv, std::vector<std::string>* recorded) {
  recorded->clear();
  bool asked = false;
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    asked = asked || std::strncmp(argv[i], "--trace", 7) == 0;
  }
  if (!asked) return;
  recorded->emplace_back("wrenlo");  // not the program's path, which may name the user's folders
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (options_ended || std::strncmp(argument, "--", 2) != 0) {
      recorded->emplace_back(argument);
      continue;
    }
    if (argument[2] == '\0') options_ended = true;
    const char* equals = std::strchr(argument, '=');
    const std::size_t name_length = equals != nullptr ? static_cast<std::size_t>(equals - argument) : std::strlen(argument);
    const OptionSpec* option = find_option(argument, name_length);
    if (option == nullptr || option->value_name == nullptr) {
      recorded->emplace_back(argument);
      continue;
    }
    // An option's value is a path of the user's (the trace file's, say):
    // the option is recorded without it.
    recorded->emplace_back(option->name);
    if (equals == nullptr) ++i;
  }
}
