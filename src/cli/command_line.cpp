#include "cli/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "boot/loader_image.h"
#include "cart/rom_info.h"
#include "platform/platform.h"
#include "run/data_file.h"
#include "run/messages.h"
#include "run/run_exit.h"
#include "run/run_options.h"
#include "run/run_report.h"
#include "run/transfer_buffer.h"
#include "services/clock_stamp.h"

const char* const BANNER = "*********** TARROW USB CONSOLE TOOL Ver 3.54 + RTC ************\n";
const char* const DEFAULT_CLOCK_PROGRAM = "rtcset.gba";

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

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int digit_value(char c, int base) {
  int value;
  if (c >= '0' && c <= '9') {
    value = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    value = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    value = c - 'A' + 10;
  } else {
    return -1;
  }
  return value < base ? value : -1;
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

struct CommandWord {
  const char* word;
  RunMode mode;
  const char* name;  // as the JSON report names the command
};

// Compared in this order; the first equal one wins.
constexpr CommandWord COMMAND_WORDS[] = {
    {"FR", MODE_FR, "fr"}, {"FW", MODE_FW, "fw"},    {"FE", MODE_FE, "fe"},       {"FA", MODE_FA, "fa"},
    {"SR", MODE_SR, "sr"}, {"SW", MODE_SW, "sw"},    {"RTC", MODE_RTC, "rtc"}, {"INFO", MODE_INFO, "info"},
};

int usage_failure() {
  print_usage();
  note_run_failure(RunFailure::usage);
  return -1;
}

// Reads a program image of at most MAX_PROGRAM_IMAGE bytes into the
// transfer buffer. Returns false, with errno telling why, when the file
// cannot be opened or read. A longer file is noted in *file_size (its
// whole size, or -1 when it cannot be told) and left for the caller to
// refuse; otherwise *file_size is the image length.
bool load_program_image(const char* name, RunRequest& request, long long* file_size) {
  std::FILE* file = open_input_file(name);
  if (file == nullptr) return false;
  // One byte more than fits, to tell a file that is too long.
  std::size_t got = std::fread(transfer_buffer, 1, MAX_PROGRAM_IMAGE + 1, file);
  const int read_error = std::ferror(file) != 0 ? (errno != 0 ? errno : EIO) : 0;
  *file_size = static_cast<long long>(got);
  if (read_error == 0 && got > static_cast<std::size_t>(MAX_PROGRAM_IMAGE)) {
    *file_size = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1;
    got = MAX_PROGRAM_IMAGE;
    transfer_buffer[got] = 0;  // the byte read past the image is not part of it
  }
  std::fclose(file);
  if (read_error != 0) {
    errno = read_error;
    return false;
  }
  request.image_length = static_cast<std::int32_t>(got);
  return true;
}

// A program that cannot be uploaded as it is: refused before the cable is
// touched, rather than cut, sent empty, or stamped past its end.
void refuse_program_size(RunMode mode, const char* name, long long size) {
  if (size > MAX_PROGRAM_IMAGE) {
    say("Program file %s is 0x%llX bytes; at most 0x%X can be uploaded.\n", name, size,
        static_cast<unsigned>(MAX_PROGRAM_IMAGE));
  } else if (size < 0) {
    say("Program file %s is larger than 0x%X bytes, the most that can be uploaded.\n", name,
        static_cast<unsigned>(MAX_PROGRAM_IMAGE));
  } else if (mode == MODE_RTC && size < static_cast<long long>(CLOCK_STAMP_END)) {
    say("Clock program %s is 0x%llX bytes: too short to hold the clock stamp (0x%X bytes at least).\n", name, size,
        static_cast<unsigned>(CLOCK_STAMP_END));
  } else if (size == 0) {
    say("Program file %s is empty: there is nothing to upload.\n", name);
  } else {
    return;
  }
  fail_run(RunFailure::refused);
}

int program_file_failure(const char* shown_name, const char* tried, int error) {
  say("Can't open %s file.\n", shown_name);
  explain("can't open %s: %s", tried, system_reason(error));
  print_usage();
  note_run_failure(RunFailure::file);
  return -1;
}

// start and length must be 0 or more, or -1 for "not given": anything else
// would send the loader a negative offset or a length it cannot mean.
void refuse_negative(const char* what, std::int32_t value) {
  if (value < -1) {
    say("Bad %s 0x%X: it must lie between 0 and 0x7FFFFFFF.\n", what, static_cast<unsigned>(value));
    fail_run(RunFailure::usage);
  }
}

// The start and length of fr, fw, sr and sw come as a pair; a start alone
// or a word after the length is more likely a typo than something to skip.
bool takes_exact_range(RunMode mode) {
  return mode == MODE_FR || mode == MODE_FW || mode == MODE_SR || mode == MODE_SW;
}

// --root: the directory must be there before the cable is looked for.
int confine_program_files() {
  if (run_options.root == nullptr || confine_host_files(run_options.root)) return 0;
  const int error = errno;
  say("Can't open %s directory.\n", run_options.root);
  explain("can't open --root %s: %s", run_options.root, system_reason(error));
  fail_run(RunFailure::file);
}

int bad_number(const char* text) {
  say("Bad number %s.\n", text);
  return usage_failure();
}

}  // namespace

bool parse_number(const char* text, bool with_multiplier, std::int32_t* result) {
  const char* at = text;
  while (is_space(*at)) ++at;
  bool negative = false;
  if (*at == '+' || *at == '-') {
    negative = *at == '-';
    ++at;
  }
  int base = 10;
  if (at[0] == '0' && (at[1] == 'x' || at[1] == 'X')) {
    base = 16;
    at += 2;
  }
  std::uint64_t value = 0;
  const char* digits = at;
  for (int digit; (digit = digit_value(*at, base)) >= 0; ++at) {
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    if (value > 0xFFFFFFFFu) return false;  // beyond 32 bits
  }
  if (at == digits) return false;  // no digits

  int shift = 0;
  if (with_multiplier && (upper(*at) == 'K' || upper(*at) == 'M')) {
    shift = upper(*at) == 'K' ? 10 : 20;
    ++at;
    if (upper(*at) == 'B') ++at;  // 2KB, 4MB
  }
  if (*at != '\0') return false;  // stray characters: 1.5m, 12q

  if (negative) {
    // Only as far as a signed 32-bit number reaches; -1 is "not given".
    if (value > 0x80000000u || shift != 0) return false;
    *result = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(value));
    return true;
  }
  if (shift != 0 && (value << shift) > 0xFFFFFFFFu) return false;
  *result = static_cast<std::int32_t>(static_cast<std::uint32_t>(value << shift));
  return true;
}

bool data_goes_to_standard_output(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[2], "-") != 0) return false;
  char word[3] = {};
  if (std::strlen(argv[1]) != 2) return false;
  word[0] = upper(argv[1][0]);
  word[1] = upper(argv[1][1]);
  return std::strcmp(word, "FR") == 0 || std::strcmp(word, "SR") == 0;
}

int read_command_line(int argc, char** argv, RunRequest& request) {
  if (argc < 2) return usage_failure();

  // The name as typed, for a case-sensitive file system.
  char typed_name[4096];
  std::snprintf(typed_name, sizeof typed_name, "%s", argv[1]);
  for (char* c = argv[1]; *c != '\0'; ++c) *c = upper(*c);

  request.mode = MODE_PGM;
  bool matched = false;
  for (const CommandWord& command : COMMAND_WORDS) {
    if (std::strcmp(argv[1], command.word) == 0) {
      request.mode = command.mode;
      run_report.command = command.name;
      matched = true;
      break;
    }
  }

  // Checked before any file is touched: a command line that would be
  // misread does nothing at all.
  if (matched && request.mode != MODE_RTC) {
    const char* program_option = run_options.root != nullptr ? "--root"
                                 : run_options.read_only     ? "--read-only"
                                 : run_options.timeout_seconds != 0 ? "--timeout"
                                                                    : nullptr;
    if (program_option != nullptr) {
      say("Option %s applies to the program modes only.\n", program_option);
      return usage_failure();
    }
  }
  if (!matched && argc > 2) return usage_failure();
  if (!matched) run_report.command = "pgm";

  long long program_size = 0;
  if (request.mode == MODE_RTC) {
    const char* name = argc > 2 ? argv[2] : DEFAULT_CLOCK_PROGRAM;
    if (!load_program_image(name, request, &program_size)) return program_file_failure(name, name, errno);
    refuse_program_size(request.mode, name, program_size);
    return confine_program_files();
  }
  if (!matched) {
    // The name as the user typed it first; then upper-cased, as on a file
    // system that ignores case. The message shows the upper-cased name.
    const char* loaded = typed_name;
    if (!load_program_image(typed_name, request, &program_size)) {
      const int typed_error = errno;
      if (std::strcmp(typed_name, argv[1]) == 0 || !load_program_image(argv[1], request, &program_size)) {
        return program_file_failure(argv[1], typed_name, typed_error);
      }
      loaded = argv[1];
    }
    refuse_program_size(request.mode, loaded, program_size);
    return confine_program_files();
  }

  if (run_options.erase && request.mode != MODE_FW) {
    say("Option --erase applies to fw only.\n");
    return usage_failure();
  }
  if (request.mode == MODE_INFO) {
    if (argc > 3) {
      say("Unexpected argument %s after the file name.\n", argv[3]);
      return usage_failure();
    }
    if (argc == 3) show_file_header(argv[2]);  // no cable: the run ends there
    request.image_length = build_loader_image();
    return 0;
  }
  if (takes_exact_range(request.mode) && argc == 4) {
    say("A start offset needs a length.\n");
    return usage_failure();
  }
  if (takes_exact_range(request.mode) && argc > 5) {
    say("Unexpected argument %s after the length.\n", argv[5]);
    return usage_failure();
  }
  request.start_offset = -1;
  request.length = -1;
  // fe takes its numbers and uses neither; fa uses only the length.
  if (argc >= 5 && request.mode != MODE_FE) {
    if (request.mode != MODE_FA && !parse_number(argv[3], false, &request.start_offset)) return bad_number(argv[3]);
    if (!parse_number(argv[4], true, &request.length)) return bad_number(argv[4]);
  }

  request.image_length = build_loader_image();

  const char* data_name = argc > 2 ? argv[2] : nullptr;
  request.data_file_name = data_name;
  switch (request.mode) {
    case MODE_FR:
    case MODE_SR:
      open_data_file_for_writing(request);
      break;
    case MODE_FW:
    case MODE_SW:
    case MODE_FA:
      open_data_file_for_reading(request);
      break;
    default:
      break;  // MODE_FE has no data file
  }

  if (request.mode != MODE_FE) {
    if (request.mode != MODE_FA) refuse_negative("start_offset", request.start_offset);
    refuse_negative("length", request.length);
  }
  return 0;
}
