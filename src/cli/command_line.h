// Where argv becomes a request: the options, the command word, its
// arguments and their numbers, checked as a whole. Nothing here opens a
// file, prints or ends the run; the run sequence reports what it finds.
#pragma once

#include <string>

#include "cli/options.h"
#include "run/run_failure.h"
#include "run/run_options.h"
#include "run/run_request.h"

extern const char* const DEFAULT_CLOCK_PROGRAM;

// What one command line asks for.
struct CommandLine {
  RunRequest request;  // the names and numbers; no file is open yet
  RunOptions options;  // as given; the settings are not looked at here
  // The command as the JSON report names it ("fr", "pgm", ...); nullptr
  // when the line fails before its command is known.
  const char* command = nullptr;
  // The positional arguments after the program name, now argv[1] on.
  int argument_count = 0;
  // fr or sr with "-" for the file: the data takes standard output.
  bool data_on_stdout = false;

  // A command line that cannot be taken as typed: failure is not none, and
  // message (possibly empty) is printed before the usage text, or alone
  // when usage_text is false.
  RunFailure failure = RunFailure::none;
  std::string message;
  bool usage_text = true;
  // The reason once more on standard error, when the messages are not
  // there already; empty for none.
  std::string explanation;
};

// The command word nearest to a typed word (fewest letters added, dropped,
// changed or swapped), as typed in a command line: "fr"; nullptr when none
// is within two such edits.
const char* nearest_command_word(const char* typed);

// Reads argv. The options are taken out of it in place (argv keeps the
// program name and the positional arguments in their order); the texts are
// not changed. --help and --version are in options whatever else the line
// holds: the caller shows them in place of any failure.
CommandLine parse_command_line(int argc, char** argv);
