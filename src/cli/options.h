// The options of the command line: every argument that begins with "--",
// wherever it stands, until a "--" that ends them. The rest are the
// positional arguments the commands have always taken.
#pragma once

#include <cstddef>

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
