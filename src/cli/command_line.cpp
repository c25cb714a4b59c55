#include "cli/command_line.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/parse_number.h"
#include "link/protocol_sizes.h"
#include "platform/platform.h"
#include "run/data_file.h"
#include "run/dump_report.h"
#include "run/outside_text.h"

const char* const DEFAULT_CLOCK_PROGRAM = "rtcset.gba";

namespace {

struct CommandWord {
  const char* word;
  RunMode mode;
  const char* name;  // as the JSON report names the command
};

// Compared in this order, without regard to case; the first equal one wins.
constexpr CommandWord COMMAND_WORDS[] = {
    {"FR", MODE_FR, "fr"}, {"FW", MODE_FW, "fw"},    {"FE", MODE_FE, "fe"},       {"FA", MODE_FA, "fa"},
    {"SR", MODE_SR, "sr"}, {"SW", MODE_SW, "sw"},    {"RTC", MODE_RTC, "rtc"}, {"INFO", MODE_INFO, "info"},
    {"FV", MODE_FV, "fv"}, {"SV", MODE_SV, "sv"},
    {"DOCTOR", MODE_DOCTOR, "doctor"}, {"RECOVER", MODE_RECOVER, "recover"},
};

bool same_word(const char* typed, const char* word) {
  for (; *word != '\0'; ++typed, ++word) {
    if (ascii_upper(*typed) != *word) return false;
  }
  return *typed == '\0';
}

const CommandWord* find_command_word(const char* typed) {
  for (const CommandWord& command : COMMAND_WORDS) {
    if (same_word(typed, command.word)) return &command;
  }
  return nullptr;
}

// Edits (a letter added, dropped, changed, or two swapped) between a typed
// word and a command word, without regard to case.
std::size_t edits_between(const char* typed, const char* word) {
  const std::size_t n = std::strlen(typed), m = std::strlen(word);
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const bool same = ascii_upper(typed[i - 1]) == word[j - 1];
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same ? 0 : 1)});
      if (i > 1 && j > 1 && ascii_upper(typed[i - 1]) == word[j - 2] && ascii_upper(typed[i - 2]) == word[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[n][m];
}

}  // namespace

const char* nearest_command_word(const char* typed) {
  // Further than this, a word is no slip for a command word but something else.
  constexpr std::size_t MOST_EDITS = 2;
  const CommandWord* nearest = nullptr;
  std::size_t fewest = MOST_EDITS + 1;
  for (const CommandWord& command : COMMAND_WORDS) {
    const std::size_t edits = edits_between(typed, command.word);
    if (edits < fewest) {
      fewest = edits;
      nearest = &command;
    }
  }
  return nearest != nullptr ? nearest->name : nullptr;
}

namespace {

// "fr, fw, ... doctor", as typed in a command line.
std::string command_word_list() {
  std::string list;
  for (const CommandWord& command : COMMAND_WORDS) {
    if (!list.empty()) list += ", ";
    list += command.name;
  }
  return list;
}

// A name that reaches an existing file (or folder), as typed or upper-cased
// as a program file is also looked for. Looked at, not opened.
bool program_file_exists(const char* typed) {
  std::string upper = typed;
  for (char& c : upper) c = ascii_upper(c);
  return same_existing_file(typed, typed) || same_existing_file(upper.c_str(), upper.c_str());
}

// fr, fw, fa, sr, sw, fv and sv need their file; their start and length
// come as a pair: a start alone or a word after the length is more likely a
// typo than something to skip.
bool takes_exact_range(RunMode mode) {
  return mode == MODE_FR || mode == MODE_FW || mode == MODE_FA || mode == MODE_SR || mode == MODE_SW ||
         mode == MODE_FV || mode == MODE_SV;
}

void refuse_as(CommandLine& line, std::string message) {
  line.message = std::move(message);
  line.failure = RunFailure::usage;
}

[[gnu::format(printf, 2, 3)]] void refuse(CommandLine& line, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string message(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(message.data(), message.size() + 1, format, again);
  va_end(again);
  refuse_as(line, std::move(message));
}

// start and length must be 0 or more, or -1 for "not given": anything else
// would send the loader a negative offset or a length it cannot mean. Said
// without the usage text: the number was read, it is its value that cannot be.
bool refuse_negative(CommandLine& line, const char* what, std::int32_t value) {
  if (value >= -1) return false;
  refuse(line, "Bad %s 0x%X: it must lie between 0 and 0x7FFFFFFF.\n", what, static_cast<unsigned>(value));
  line.usage_text = false;
  return true;
}

// The arguments of a cartridge command after its word: how many, the
// numbers and their range. argv[2] on; argc counts argv[0] too.
void read_cartridge_arguments(CommandLine& line, int argc, char** argv) {
  RunRequest& request = line.request;
  if (request.mode == MODE_FE) {
    // Erasing everything takes nothing more: a file after it is a slip for fw.
    if (argc > 2) return refuse(line, "Unexpected argument %s: fe takes no argument.\n", argv[2]);
    return;
  }
  if (request.mode == MODE_INFO) {
    if (argc > 3) return refuse(line, "Unexpected argument %s after the file name.\n", argv[3]);
  } else if (request.mode == MODE_DOCTOR || request.mode == MODE_RECOVER) {
    if (argc > 2) return refuse(line, "Unexpected argument %s after %s.\n", argv[2], request.mode == MODE_DOCTOR ? "doctor" : "recover");
    const int asked = (line.options.recover_list ? 1 : 0) + (line.options.recover_undo != nullptr ? 1 : 0) +
                      (line.options.recover_discard != nullptr ? 1 : 0);
    if (asked > 1) refuse(line, "Options --list, --undo and --discard of recover go one at a time.\n");
    return;
  } else if (takes_exact_range(request.mode) && argc == 4) {
    return refuse(line, "A start offset needs a length.\n");
  } else if (takes_exact_range(request.mode) && argc > 5) {
    return refuse(line, "Unexpected argument %s after the length.\n", argv[5]);
  }
  if (argc == 2 && takes_exact_range(request.mode)) {
    // As it has always said, then why: the command was typed without its file.
    refuse(line, "Can't open (null) file.\n%s needs a file name.\n", line.command);
    line.explanation = std::string(line.command) + " needs a file name";
    return;
  }
  request.data_file.name = argc > 2 ? argv[2] : nullptr;
  if (request.data_file.name != nullptr && request.data_file.name[0] == '\0') {
    return refuse(line, "The file name is empty.\n");
  }
  if (argc < 5) return;
  if (!parse_number(argv[3], false, &request.start_offset)) return refuse(line, "Bad number %s.\n", argv[3]);
  if (!parse_number(argv[4], true, &request.length)) return refuse(line, "Bad number %s.\n", argv[4]);
  if (refuse_negative(line, "start_offset", request.start_offset)) return;
  refuse_negative(line, "length", request.length);
}

// What --trim and --fix-header need of the range, checked before any file
// is opened: --trim cuts a dump of the ROM from its start (and a pipe
// cannot be cut afterwards); --fix-header corrects bytes 0xB2 and 0xBD, so
// the write must start at 0 and cover the whole header.
void check_range_options(CommandLine& line) {
  const RunRequest& request = line.request;
  if (line.options.trim) {
    if (line.data_on_stdout) return refuse(line, "Option --trim needs a file: a pipe cannot be cut afterwards.\n");
    if (request.start_offset > 0) return refuse(line, "Option --trim needs a read from offset 0.\n");
  }
  if (line.options.fix_header &&
      (request.start_offset > 0 || (request.length != -1 && request.length < static_cast<std::int32_t>(ROM_HEADER_SIZE)))) {
    refuse(line, "Option --fix-header needs a write that starts at 0 and covers the header (0x%X bytes).\n",
           static_cast<unsigned>(ROM_HEADER_SIZE));
  }
}

// Whether the positional arguments send the data of fr or sr to standard
// output ("-" as the file name).
bool data_goes_to_standard_output(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[2], STANDARD_OUTPUT_NAME) != 0) return false;
  const CommandWord* command = find_command_word(argv[1]);
  return command != nullptr && (command->mode == MODE_FR || command->mode == MODE_SR);
}

}  // namespace

CommandLine parse_command_line(int argc, char** argv) {
  CommandLine line;
  GivenOptions given = 0;
  const std::string option_problem = take_options(argc, argv, line.options, &given);
  line.argument_count = argc - 1;
  line.data_on_stdout = data_goes_to_standard_output(argc, argv);
  // Named in the report whenever there is a command word to read, also
  // when the line is refused for something else.
  if (argc >= 2) {
    const CommandWord* word = find_command_word(argv[1]);
    line.command = word != nullptr ? word->name : "pgm";
  }
  if (!option_problem.empty()) {
    refuse_as(line, option_problem);
    return line;
  }
  if (line.data_on_stdout && line.options.json) {
    refuse(line, "Option --json needs standard output, which - takes for the data.\n");
    return line;
  }
  if (argc < 2) {
    refuse_as(line, "");  // the usage text says it all
    return line;
  }

  const CommandWord* command = find_command_word(argv[1]);
  // A program file takes no more arguments; a first word that names no
  // file is more likely a slip for a command word.
  if (command == nullptr && argc > 2) {
    // Names from outside, shown escaped as every file name is.
    if (program_file_exists(argv[1])) {
      refuse(line, "Unexpected argument %s: a program file takes no argument.\n", shown_file_name(argv[2]));
    } else if (const char* nearest = nearest_command_word(argv[1])) {
      refuse(line, "%s is neither a command word nor a program file that exists; the nearest command word is %s.\n",
             shown_file_name(argv[1]), nearest);
    } else {
      refuse(line, "%s is neither a command word nor a program file that exists; the command words are %s.\n",
             shown_file_name(argv[1]), command_word_list().c_str());
    }
    return line;
  }
  RunRequest& request = line.request;
  request.mode = command != nullptr ? command->mode : MODE_PGM;
  if (const OptionSpec* option = option_not_for(request.mode, given)) {
    refuse(line, "Option %s applies to %s only.\n", option->name, option->applies_to);
    return line;
  }
  if (line.options.report_beside_dump && request.mode != MODE_FR && request.mode != MODE_SR) {
    refuse(line, "%s", REPORT_NEEDS_FILE);
    return line;
  }
  if (request.mode == MODE_PGM) {
    request.program_file_name = argv[1];
  } else if (request.mode == MODE_RTC) {
    // Further arguments are not looked at.
    request.program_file_name = argc > 2 ? argv[2] : DEFAULT_CLOCK_PROGRAM;
  } else {
    read_cartridge_arguments(line, argc, argv);
    if (line.failure == RunFailure::none) check_range_options(line);
  }
  if (request.program_file_name != nullptr && request.program_file_name[0] == '\0') {
    refuse(line, "The file name is empty.\n");
  }
  return line;
}
