#include "cli/command_line.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cli/parse_number.h"
#include "link/protocol_sizes.h"
#include "run/data_file.h"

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

// The start and length of fr, fw, fa, sr, sw, fv and sv come as a pair; a
// start alone or a word after the length is more likely a typo than
// something to skip.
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
  request.data_file_name = argc > 2 ? argv[2] : nullptr;
  if (request.data_file_name != nullptr && request.data_file_name[0] == '\0') {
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
  // A program file takes no more arguments.
  if (command == nullptr && argc > 2) {
    refuse_as(line, "");
    return line;
  }
  RunRequest& request = line.request;
  request.mode = command != nullptr ? command->mode : MODE_PGM;
  if (const OptionSpec* option = option_not_for(request.mode, given)) {
    refuse(line, "Option %s applies to %s only.\n", option->name, option->applies_to);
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
