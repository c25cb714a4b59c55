// The options of the command line: every argument that begins with "--",
// wherever it stands, until a "--" that ends them. The rest are the
// positional arguments the commands have always taken.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct OptionSpec {
  const char* name;        // "--no-verify"
  const char* value_name;  // "FILE" when the option takes a value; nullptr when not
  const char* help;        // one line for --help
  // Applies the option; false when its value cannot be taken (the caller
  // reports it).
  bool (*apply)(const char* value);
};

// The longest --timeout: about eleven days.
constexpr int MAX_TIMEOUT_SECONDS = 1000000;

// The table, in the order --help lists it.
extern const OptionSpec OPTIONS[];
extern const std::size_t OPTION_COUNT;

// Takes the options out of argv, keeping argv[0] and the positional
// arguments in their order, and updates argc. Returns nullptr when all were
// taken, else the message of the first problem (an unknown option, a value
// missing or not taken), with the option named.
const char* take_options(int& argc, char** argv);

// The command line as a trace records it, filled only when the command line
// asks for a trace (so a run without one allocates nothing here): "wrenlo"
// for the program's path, every option that takes a value without that
// value (a path of the user's), everything else as typed and in its place.
// Call before take_options, which reorders argv; the texts are copies, as
// the command line's reading changes some in place.
void command_line_for_trace(int argc, char** argv, std::vector<std::string>* recorded);
