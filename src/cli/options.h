// The options of the command line: every argument that begins with "--",
// wherever it stands, until a "--" that ends them. The rest are the
// positional arguments the commands have always taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "run/run_options.h"
#include "run/run_request.h"

constexpr unsigned mode_bit(RunMode mode) { return 1u << static_cast<unsigned>(mode); }
constexpr unsigned PROGRAM_MODES = mode_bit(MODE_PGM) | mode_bit(MODE_RTC);

struct OptionSpec {
  const char* name;        // "--no-verify"
  const char* value_name;  // "FILE" when the option takes a value; nullptr when not
  const char* help;        // for --help, after the commands it belongs to ("fw: ")
  // Applies the option; false when its value cannot be taken (the caller
  // reports it).
  bool (*apply)(RunOptions& options, const char* value);
  // The commands it belongs to, as mode_bit()s, and their names for the
  // message that refuses it elsewhere; 0 and nullptr: every command.
  unsigned modes;
  const char* applies_to;
  // The value may be left out: the next argument is taken as the value
  // only when there is one and it does not begin with "--" (then `apply`
  // gets nullptr). --help shows the value's name in brackets.
  bool value_optional = false;
};

// The longest --timeout: about eleven days.
constexpr int MAX_TIMEOUT_SECONDS = 1000000;

// The table, in the order --help lists it.
extern const OptionSpec OPTIONS[];
extern const std::size_t OPTION_COUNT;

// Which options a command line gave: bit i for OPTIONS[i].
using GivenOptions = std::uint32_t;

// Takes the options out of argv into `options`, keeping argv[0] and the
// positional arguments in their order, and updates argc. Every option is
// read, also after a problem, so --help, --version and --json count
// wherever they stand. Returns an empty text when all were taken, else the
// message of the first problem (an unknown option, a value missing or not
// taken), with the option named.
std::string take_options(int& argc, char** argv, RunOptions& options, GivenOptions* given);

// The first option of the table that was given but does not belong to the
// command of `mode`; nullptr when there is none.
const OptionSpec* option_not_for(RunMode mode, GivenOptions given);

// The settings (environment variables) that stand in for options not
// given: WRENLO_DAT for --dat.
void options_from_settings(RunOptions& options);

// The command line as a trace records it, filled only when the command line
// asks for a trace (so a run without one allocates nothing here): "wrenlo"
// for the program's path, every option that takes a value without that
// value (a path of the user's), everything else as typed and in its place.
// Call before take_options, which reorders argv.
void command_line_for_trace(int argc, char** argv, std::vector<std::string>* recorded);
