#include "cli/command_line.h"

#include <cstdio>
#include <cstring>

#include "boot/loader_image.h"
#include "run/data_file.h"
#include "run/messages.h"
#include "run/run_exit.h"
#include "run/transfer_buffer.h"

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
};

// Compared in this order; the first equal one wins.
constexpr CommandWord COMMAND_WORDS[] = {
    {"FR", MODE_FR}, {"FW", MODE_FW}, {"FE", MODE_FE}, {"FA", MODE_FA},
    {"SR", MODE_SR}, {"SW", MODE_SW}, {"RTC", MODE_RTC},
};

int usage_failure() {
  print_usage();
  return -1;
}

// Reads a program image of at most MAX_PROGRAM_IMAGE bytes into the image
// buffer. Returns false when the file cannot be opened or read.
bool load_program_image(const char* name, RunRequest& request) {
  std::FILE* file = open_input_file(name);
  if (file == nullptr) return false;
  std::size_t got = std::fread(transfer_buffer, 1, MAX_PROGRAM_IMAGE, file);
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return false;
  request.image_length = static_cast<std::int32_t>(got);
  return true;
}

int program_file_failure(const char* shown_name) {
  say("Can't open %s file.\n", shown_name);
  return usage_failure();
}

// start and length must be 0 or more, or -1 for "not given": anything else
// would send the loader a negative offset or a length it cannot mean.
void refuse_negative(const char* what, std::int32_t value) {
  if (value < -1) {
    say("Bad %s 0x%X: it must lie between 0 and 0x7FFFFFFF.\n", what, static_cast<unsigned>(value));
    fail_run(RunFailure::usage);
  }
}

}  // namespace

std::int32_t parse_number(const char* text, bool with_multiplier) {
  const int base = (text[0] == '0' && text[1] == 'x') ? 16 : 10;
  const char* at = text;
  while (is_space(*at)) ++at;
  bool negative = false;
  if (*at == '+' || *at == '-') {
    negative = *at == '-';
    ++at;
  }
  const char* digits = at;
  if (base == 16 && at[0] == '0' && (at[1] == 'x' || at[1] == 'X') && digit_value(at[2], 16) >= 0) digits = at + 2;

  std::uint64_t value = 0;
  bool overflow = false;
  const char* stop = digits;
  for (int digit; (digit = digit_value(*stop, base)) >= 0; ++stop) {
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    if (value > 0xFFFFFFFFu) {
      overflow = true;
      value = 0xFFFFFFFFu;
    }
  }
  std::uint32_t result;
  if (stop == digits) {
    // No digits: 0, and the conversion stops where the text began.
    result = 0;
    stop = text;
  } else if (overflow) {
    result = 0xFFFFFFFFu;
  } else {
    result = static_cast<std::uint32_t>(value);
    if (negative) result = 0u - result;
  }
  if (with_multiplier) {
    char suffix = upper(*stop);
    if (suffix == 'K') {
      result <<= 10;
    } else if (suffix == 'M') {
      result <<= 20;
    }
  }
  return static_cast<std::int32_t>(result);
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
      matched = true;
      break;
    }
  }

  if (request.mode == MODE_RTC) {
    const char* name = argc > 2 ? argv[2] : DEFAULT_CLOCK_PROGRAM;
    if (!load_program_image(name, request)) return program_file_failure(name);
    return 0;
  }
  if (!matched) {
    if (argc > 2) return usage_failure();
    // The upper-cased name first, as on a file system that ignores case;
    // then the name as the user typed it.
    if (!load_program_image(argv[1], request) && !load_program_image(typed_name, request)) {
      return program_file_failure(argv[1]);
    }
    return 0;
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

  request.start_offset = -1;
  request.length = -1;
  if (argc >= 5) {
    request.start_offset = parse_number(argv[3], false);
    request.length = parse_number(argv[4], true);
  }
  if (request.mode != MODE_FE) {
    if (request.mode != MODE_FA) refuse_negative("start_offset", request.start_offset);
    refuse_negative("length", request.length);
  }
  return 0;
}
