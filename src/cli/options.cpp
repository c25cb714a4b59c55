/*
 * Turns the options of a command line into RunOptions by way of one table, OPTIONS, whose entries
 * pair a name with its setter and the commands it suits. take_options walks argv, hands what
 * starts with "--" to take_option and closes the gaps, so only positional arguments remain. The
 * bit take_option sets in GivenOptions is the entry's index in the table; option_not_for later
 * reads it back, once the command is known. command_line_for_trace looks for options in argv
 * itself, so it needs argv as it was before take_options.
 */
#include "cli/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/parse_number.h"
#include "platform/platform.h"

namespace {

// A setter returns false to have take_option report a bad value. A flag's setter gets nullptr,
// leaves the parameter unnamed and cannot fail, so giving a flag twice changes nothing.
bool set_no_verify(RunOptions& options, const char*) {
  options.verify = false;
  return true;
}

bool set_no_backup(RunOptions& options, const char*) {
  options.save_backup = false;
  return true;
}

bool set_list(RunOptions& options, const char*) {
  options.recover_list = true;
  return true;
}

// An empty ID, as in "--undo=", is stored before it is refused; the false return is what makes it
// a problem.
bool set_undo(RunOptions& options, const char* value) {
  options.recover_undo = value;
  return value[0] != '\0';
}

bool set_discard(RunOptions& options, const char* value) {
  options.recover_discard = value;
  return value[0] != '\0';
}

bool set_erase(RunOptions& options, const char*) {
  options.erase = true;
  return true;
}

bool set_fix_header(RunOptions& options, const char*) {
  options.fix_header = true;
  return true;
}

bool set_trim(RunOptions& options, const char*) {
  options.trim = true;
  return true;
}

bool set_twice(RunOptions& options, const char*) {
  options.read_twice = true;
  return true;
}

// --report FILE, or --report alone: beside the dump of fr DIR/ or sr DIR/.
bool set_report(RunOptions& options, const char* value) {
  // Both fields are written every time, so the last --report wins as a whole: "--report=a.txt
  // --report" ends with no file name and the place beside the dump. "--report=" is an empty name,
  // not a missing one, and is refused.
  options.report_beside_dump = value == nullptr;
  options.report_file = value;
  return value == nullptr || value[0] != '\0';
}

bool set_trace(RunOptions& options, const char* value) {
  // value is not nullptr here: the table marks the value as required, and take_option reports a
  // missing one without calling the setter.
  if (value[0] == '\0') return false;
  options.trace_file = value;
  return true;
}

bool set_trace_full(RunOptions& options, const char*) {
  options.trace_full = true;
  return true;
}

bool set_junit(RunOptions& options, const char* value) {
  if (value[0] == '\0') return false;
  options.junit_file = value;
  return true;
}

bool set_root(RunOptions& options, const char* directory) {
  if (directory[0] == '\0') return false;
  options.root = directory;
  return true;
}

bool set_read_only(RunOptions& options, const char*) {
  options.read_only = true;
  return true;
}

// Whole seconds, 1 to MAX_TIMEOUT_SECONDS.
bool set_timeout(RunOptions& options, const char* seconds) {
  std::int32_t value = 0;
  // The range is tested while the number is still signed; a negative one cast to unsigned first
  // would become a huge timeout.
  if (!parse_number(seconds, false, &value) || value < 1 || value > MAX_TIMEOUT_SECONDS) return false;
  options.timeout_seconds = static_cast<unsigned>(value);
  return true;
}

bool set_json(RunOptions& options, const char*) {
  options.json = true;
  return true;
}

bool set_help(RunOptions& options, const char*) {
  options.help = true;
  return true;
}

bool set_version(RunOptions& options, const char*) {
  options.version = true;
  return true;
}

#ifdef WRENLO_HAVE_DUMP_DATABASE
bool set_dat(RunOptions& options, const char* value) {
  if (value[0] == '\0') return false;
  options.dat_file = value;
  return true;
}
#endif

// name need not end at length, since "=value" may follow it. The lengths must match too, so
// "--trace" does not find "--trace-full" and shortened names are unknown.
const OptionSpec* find_option(const char* name, std::size_t length) {
  for (std::size_t i = 0; i < OPTION_COUNT; ++i) {
    if (std::strlen(OPTIONS[i].name) == length && std::strncmp(OPTIONS[i].name, name, length) == 0) return &OPTIONS[i];
  }
  return nullptr;
}

// The message of a problem: at most 512 bytes, as the tool has always cut it;
// a cut message still ends its line.
std::string report(const char* format, const char* first, const char* second = "") {
  char text[512];
  const int length = std::snprintf(text, sizeof text, format, first, second);
  // snprintf returns the length the whole message would have had, so 512 or more means it was cut.
  // The text then fills bytes 0 to 510 with the terminator at 511, and the newline replaces byte
  // 510.
  if (length >= static_cast<int>(sizeof text)) text[sizeof text - 2] = '\n';
  return text;
}

// Whether the option at argv[at], written without "=", takes the next
// argument as its value.
bool takes_next_argument(const OptionSpec& option, int at, int argc, char** argv) {
  // A required value is taken whatever it looks like: "--trace --json" traces to a file named
  // "--json". An optional one is left out when the next argument starts with "--", but any other
  // word is taken, a command word too.
  if (option.value_name == nullptr || at + 1 >= argc) return false;
  return !option.value_optional || std::strncmp(argv[at + 1], "--", 2) != 0;
}

// The option at argv[*at], and its value (which may be the next argument:
// *at then moves past it). Returns the message of its problem, or an empty
// text.
std::string take_option(int* at, int argc, char** argv, RunOptions& options, GivenOptions* given) {
  // Whether the option takes a value is settled from the table before the setter runs, so a setter
  // sees nullptr only for a flag or for an optional value left out.
  const char* argument = argv[*at];
  // --name=value or --name value
  const char* equals = std::strchr(argument, '=');
  const std::size_t name_length = equals != nullptr ? static_cast<std::size_t>(equals - argument) : std::strlen(argument);
  const OptionSpec* option = find_option(argument, name_length);
  // The whole argument is shown, "=value" included. In "--bogus x" nothing tells whether x was a
  // value, so it stays positional.
  if (option == nullptr) return report("Unknown option %s.\n", argument);
  const char* value = nullptr;
  if (option->value_name != nullptr) {
    if (equals != nullptr) {
      value = equals + 1;
    } else if (takes_next_argument(*option, *at, argc, argv)) {
      // Moving *at makes the loop in take_options step over the value; otherwise it would be read
      // again as an argument of its own.
      value = argv[++*at];
    } else if (!option->value_optional) {
      return report("Option %s needs a value.\n", option->name);
    }
  } else if (equals != nullptr) {
    return report("Option %s takes no value.\n", option->name);
  }
  *given |= GivenOptions{1} << (option - OPTIONS);
  if (!option->apply(options, value)) {
    // value may be nullptr, which %s must not be given.
    return report("Bad value %s for option %s.\n", value != nullptr ? value : "", option->name);
  }
  return {};
}

}  // namespace

// These masks are complements, so a mode added later is included unless it is excluded here.
constexpr unsigned ALL_BUT_DOCTOR = ~mode_bit(MODE_DOCTOR);
constexpr unsigned CARTRIDGE_COMMANDS = ~(PROGRAM_MODES | mode_bit(MODE_DOCTOR));
constexpr unsigned WRITES = mode_bit(MODE_FW) | mode_bit(MODE_FA) | mode_bit(MODE_SW);

// A nullptr value name makes an entry a flag, and a mode mask of 0 lets it go with every command.
// Order matters: an entry's index is its bit in GivenOptions, and option_not_for reports the first
// misfit in table order. Where --dat is not built in, the entries after it move down one bit, so a
// bit number means nothing outside one build.
const OptionSpec OPTIONS[] = {
    {"--no-verify", nullptr, "do not read back and compare what was written", set_no_verify, WRITES,
     "fw, fa and sw"},
    {"--no-backup", nullptr, "do not keep a copy of the save it replaces (in the state directory)",
     set_no_backup, mode_bit(MODE_SW), "sw"},
    {"--erase", nullptr, "erase the blocks the write covers first, keeping their other bytes", set_erase,
     mode_bit(MODE_FW), "fw"},
    {"--fix-header", nullptr, "send the header's fixed byte and complement corrected, in a write from 0 (the file is not changed)",
     set_fix_header, mode_bit(MODE_FW), "fw"},
    {"--trim", nullptr, "end the file where the game ends, leaving the blank flash behind it out", set_trim,
     mode_bit(MODE_FR), "fr"},
    {"--twice", nullptr, "read the range again and compare; the file is put in place only if both agree",
     set_twice, mode_bit(MODE_FR) | mode_bit(MODE_SR), "fr and sr"},
    {"--report", "FILE", "write a text report of the run (hashes, header, outcome) to FILE; without FILE (nothing or "
     "an option after it), for fr DIR/ and sr DIR/, beside the dump under its name with .txt",
     set_report, CARTRIDGE_COMMANDS, "the cartridge commands", true},
    {"--root", "DIR", "open the program's files beneath DIR only", set_root, PROGRAM_MODES,
     "the program modes"},
    {"--read-only", nullptr, "refuse every open that could create, truncate or write", set_read_only,
     PROGRAM_MODES, "the program modes"},
    {"--timeout", "SECONDS", "end the run with status 124 if it has not ended by then; a command stops at a safe point",
     set_timeout, ALL_BUT_DOCTOR, "the commands that use the cable"},
    {"--junit", "FILE", "write a JUnit XML test report of the run to FILE when it ends", set_junit,
     PROGRAM_MODES, "the program modes"},
    {"--list", nullptr, "recover: list the journal's entries and what recover would do (no cable)", set_list,
     mode_bit(MODE_RECOVER), "recover"},
    {"--undo", "ID", "recover: put back the save that the sw of entry ID replaced", set_undo, mode_bit(MODE_RECOVER),
     "recover"},
    {"--discard", "ID", "recover: move entry ID aside, never applied (no cable)", set_discard,
     mode_bit(MODE_RECOVER), "recover"},
#ifdef WRENLO_HAVE_DUMP_DATABASE
    {"--dat", "FILE", "look a dump of the whole ROM up in this Logiqx XML database (or WRENLO_DAT)", set_dat,
     mode_bit(MODE_FR), "fr"},
#endif
    {"--json", nullptr, "messages to standard error; one JSON report on standard output at the end", set_json, 0,
     nullptr},
    {"--trace", "FILE", "write every operation on the cable's pipes to FILE, for a problem report", set_trace, 0,
     nullptr},
    {"--trace-full", nullptr, "with --trace: every byte of long transfers too (wrenlo-sim --replay needs them)",
     set_trace_full, 0, nullptr},
    {"--help", nullptr, "this text (also -h)", set_help, 0, nullptr},
    {"--version", nullptr, "the versions of wrenlo and of the libraries it uses", set_version, 0, nullptr},
};
const std::size_t OPTION_COUNT = sizeof OPTIONS / sizeof OPTIONS[0];
// With more entries than bits, the shift in take_option would go past the width of the type, which
// is undefined.
static_assert(sizeof OPTIONS / sizeof OPTIONS[0] <= sizeof(GivenOptions) * 8, "one bit of GivenOptions per option");

namespace {

// "/?" and "-?" ask for the help on Windows, as its own tools answer them
// (no file can be named "?" there); elsewhere they stay names.
bool windows_help_word(const char* argument) {
  return path_separator() == '\\' && (std::strcmp(argument, "/?") == 0 || std::strcmp(argument, "-?") == 0);
}

}  // namespace

// Works in place: "wrenlo --trace t.txt fr -- --x" has argc 6 and becomes "wrenlo fr --x" with
// argc 3. Problems do not stop the walk; only the first is returned, and an empty text means there
// was none.
std::string take_options(int& argc, char** argv, RunOptions& options, GivenOptions* given) {
  int kept = 1;
  bool options_ended = false;
  std::string first_problem;
  *given = 0;
  for (int i = 1; i < argc; ++i) {
    char* argument = argv[i];
    if (!options_ended && (std::strcmp(argument, "-h") == 0 || windows_help_word(argument))) {
      options.help = true;  // the one short option, as every tool has it
      continue;
    }
    if (options_ended || std::strncmp(argument, "--", 2) != 0) {
      // kept never passes i, so this overwrites only arguments already read. A lone "-" or a word
      // such as "-x" also lands here and stays positional.
      argv[kept++] = argument;
      continue;
    }
    if (argument[2] == '\0') {
      options_ended = true;  // "--": everything after it is positional
      continue;
    }
    std::string problem = take_option(&i, argc, argv, options, given);
    // Going on after a problem lets a later --help or --version still take effect.
    if (first_problem.empty()) first_problem = std::move(problem);
  }
  argv[kept] = nullptr;
  argc = kept;
  // Tested after the loop, so --trace may stand on either side of --trace-full.
  if (first_problem.empty() && options.trace_full && options.trace_file == nullptr) {
    first_problem = "Option --trace-full needs --trace FILE.\n";
  }
  return first_problem;
}

const OptionSpec* option_not_for(RunMode mode, GivenOptions given) {
  for (std::size_t i = 0; i < OPTION_COUNT; ++i) {
    const bool was_given = (given >> i & 1u) != 0;
    // For sr with "--trim --erase" both are misfits, and --erase is returned because it comes
    // first in the table.
    if (was_given && OPTIONS[i].modes != 0 && (OPTIONS[i].modes & mode_bit(mode)) == 0) return &OPTIONS[i];
  }
  return nullptr;
}

void options_from_settings(RunOptions& options) {
#ifdef WRENLO_HAVE_DUMP_DATABASE
  // --dat overrides the setting.
  const char* dat_setting = environment_setting("WRENLO_DAT");
  // A setting that is present but empty counts as not set.
  if (options.dat_file == nullptr && dat_setting != nullptr && dat_setting[0] != '\0') options.dat_file = dat_setting;
#else
  (void)options;
#endif
}

void command_line_for_trace(int argc, char** argv, std::vector<std::string>* recorded) {
  recorded->clear();
  bool asked = false;
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    // Comparing seven letters also matches "--trace=FILE" and "--trace-full". Without such an
    // argument before "--", recorded stays empty.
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
    // "--" itself is found in no table entry, so it is recorded here as it stands, like flags and
    // unknown options.
    if (option == nullptr || option->value_name == nullptr) {
      recorded->emplace_back(argument);
      continue;
    }
    // An option's value is a path of the user's (the trace file's, say):
    // the option is recorded without it.
    recorded->emplace_back(option->name);
    // This must be the same test take_option uses, or a value would be recorded as a positional
    // argument. "--trace t.txt fr a.gba" is recorded as "--trace fr a.gba"; with "=" the value is
    // in the same argument and nothing more is skipped.
    if (equals == nullptr && takes_next_argument(*option, i, argc, argv)) ++i;
  }
}
