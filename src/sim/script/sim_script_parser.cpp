/*
 * Turns the text of a target script into a list of ScriptEntry, one for each line that holds a
 * request. A line passes through tokenize, which cuts it into bare words and strings, then
 * read_arguments, which collects them without regard to the request, and then fill_entry, which
 * builds the entry once the request's row in REQUEST_FORMS has accepted the arguments. The number
 * of opens so far travels along, so that fd=@N can be checked against it. The first problem stops
 * the parse; its message gains the line number in parse_target_script and the path in
 * load_target_script.
 */
#include "sim/script/sim_script_parser.h"

#include <fstream>
#include <sstream>

#include "sim/sim_numbers.h"

namespace sim {

namespace {

// 16 MiB, a multiple of four, so a block of exactly this size is a whole number of words
// (4194304).
constexpr std::uint32_t MAX_SCRIPT_BYTES = 16u << 20;  // per block and per read

// is_string is kept apart from the bytes because an empty string "" is still data: it counts as
// given although it adds no bytes.
struct Token {
  bool is_string = false;
  std::string text;                // a bare word
  std::vector<std::uint8_t> bytes; // a string, its repetitions applied
};

// Gives -1 for anything but a hex digit, so callers can test both digits of a pair before
// combining them.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One escape inside a string, the backslash already read; `at` is past it.
bool read_escape(const std::string& line, std::size_t* at, std::vector<std::uint8_t>* bytes, std::string* error) {
  // The caller makes sure that a character follows the backslash.
  char e = line[(*at)++];
  switch (e) {
    case 'n': bytes->push_back('\n'); return true;
    case 'r': bytes->push_back('\r'); return true;
    case 't': bytes->push_back('\t'); return true;
    // Takes no further digits: \012 is a zero byte followed by the characters 1 and 2.
    case '0': bytes->push_back(0); return true;
    case '\\': bytes->push_back('\\'); return true;
    case '"': bytes->push_back('"'); return true;
    case 'x': {
      // Each digit is looked up only if the line reaches that far, so a string cut off after \x4
      // fails here instead of reading past the end. \x41 gives 4 * 16 + 1 = 65.
      int high = *at < line.size() ? hex_digit(line[*at]) : -1;
      int low = *at + 1 < line.size() ? hex_digit(line[*at + 1]) : -1;
      if (high < 0 || low < 0) {
        *error = "\\x needs two hex digits";
        return false;
      }
      bytes->push_back(static_cast<std::uint8_t>(high * 16 + low));
      *at += 2;
      return true;
    }
    default:
      *error = std::string("unknown escape \\") + e;
      return false;
  }
}

// A "*N" right after a string repeats its bytes N times.
bool read_repetition(const std::string& line, std::size_t* at, std::vector<std::uint8_t>* bytes, std::string* error) {
  // *at is on the star, and the count runs to the next blank, # or the end of the line. In "ab"*3
  // followed by a space, the star is at 4 and the space at 6, so the count is the one character at
  // 5.
  std::size_t end = line.find_first_of(" \t\r#", *at);
  std::string count_text = line.substr(*at + 1, end == std::string::npos ? std::string::npos : end - *at - 1);
  std::int64_t count = 0;
  if (!parse_sim_number(count_text, &count) || count < 0 ||
      static_cast<std::uint64_t>(count) * bytes->size() > MAX_SCRIPT_BYTES) {
    *error = "bad repetition count \"" + count_text + "\"";
    return false;
  }
  // The copy is needed because the result is built in the same vector. A count of 0 leaves no
  // bytes, yet the token remains a string and still counts as data.
  std::vector<std::uint8_t> once = *bytes;
  bytes->clear();
  for (std::int64_t i = 0; i < count; ++i) bytes->insert(bytes->end(), once.begin(), once.end());
  *at = end == std::string::npos ? line.size() : end;
  return true;
}

// A quoted string from its opening quote at *at, with its escapes and any
// repetition applied.
bool read_string(const std::string& line, std::size_t* at, Token* token, std::string* error) {
  // On success *at ends up past the closing quote, or past the repetition if there is one. A # or
  // a blank inside the quotes is an ordinary byte, since tokenize hands over the whole string.
  token->is_string = true;
  ++*at;
  bool closed = false;
  while (*at < line.size()) {
    char s = line[(*at)++];
    if (s == '"') {
      closed = true;
      break;
    }
    if (s != '\\') {
      token->bytes.push_back(static_cast<std::uint8_t>(s));
      continue;
    }
    // A backslash at the very end of the line has nothing to escape; leaving the loop here reports
    // the string as unterminated.
    if (*at >= line.size()) break;
    if (!read_escape(line, at, &token->bytes, error)) return false;
  }
  if (!closed) {
    *error = "unterminated string";
    return false;
  }
  // The star must touch the closing quote. After a blank, *3 would become a bare word of its own.
  if (*at < line.size() && line[*at] == '*') return read_repetition(line, at, &token->bytes, error);
  return true;
}

// Splits a line at blanks, with a quoted string as one token. A carriage return counts as a blank,
// so lines ending in CR LF read the same as those ending in LF. A line that is blank or only a
// comment succeeds with no tokens.
bool tokenize(const std::string& line, std::vector<Token>* tokens, std::string* error) {
  std::size_t at = 0;
  while (at < line.size()) {
    char c = line[at];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++at;
      continue;
    }
    if (c == '#') break;
    Token token;
    if (c == '"') {
      if (!read_string(line, &at, &token, error)) return false;
    } else {
      // A quote or # also ends a word: ab"cd" gives a word and a string, and count=4#x gives
      // count=4. The first character is none of these, so the word is never empty and the loop
      // moves on.
      std::size_t end = line.find_first_of(" \t\r#\"", at);
      token.text = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? line.size() : end;
    }
    tokens->push_back(std::move(token));
  }
  return true;
}

// Checks the range before narrowing, so no digits are lost; a negative value becomes its two's
// complement word, -1 giving 0xFFFFFFFF. *out is left alone on failure.
bool number_in(const std::string& text, std::int64_t low, std::int64_t high, std::uint32_t* out) {
  std::int64_t value = 0;
  if (!parse_sim_number(text, &value) || value < low || value > high) return false;
  *out = static_cast<std::uint32_t>(value);
  return true;
}

// What may follow a request name besides bare words: key=value pairs and
// data (strings, hex:).
enum ScriptArgument : unsigned {
  ARG_WORDS = 1u << 0,
  ARG_MODE = 1u << 1,
  ARG_FD = 1u << 2,
  ARG_COUNT = 1u << 3,
  ARG_OFFSET = 1u << 4,
  ARG_ORIGIN = 1u << 5,
  ARG_DATA = 1u << 6,
};

// The requests and the arguments each accepts.
struct RequestForm {
  const char* name;
  ScriptKind kind;
  unsigned accepts;            // ScriptArgument bits
  std::size_t bare_words_max;  // word N, wait N, end close
};

// A row limits what may be given, not what must be: fill_entry checks for missing arguments. A new
// request needs a row here and a case there.
constexpr RequestForm REQUEST_FORMS[] = {
    {"print", SCRIPT_PRINT, ARG_WORDS | ARG_DATA, 0},
    {"open", SCRIPT_OPEN, ARG_WORDS | ARG_MODE | ARG_DATA, 0},
    {"close", SCRIPT_CLOSE, ARG_FD, 0},
    {"read", SCRIPT_READ, ARG_FD | ARG_COUNT, 0},
    {"write", SCRIPT_WRITE, ARG_FD | ARG_COUNT | ARG_DATA, 0},
    {"seek", SCRIPT_SEEK, ARG_FD | ARG_OFFSET | ARG_ORIGIN, 0},
    {"idle", SCRIPT_IDLE, 0, 0},
    {"word", SCRIPT_WORD, 0, 1},
    {"wait", SCRIPT_WAIT, 0, 1},
    {"exit", SCRIPT_EXIT, 0, 1},
    {"end", SCRIPT_END, 0, 1},
};

// One line's arguments as given, before the request is looked at.
struct Arguments {
  // Tells an argument given as 0 from one left out, as both leave the field at 0.
  unsigned given = 0;  // ScriptArgument bits
  std::uint32_t words = 0;
  std::uint32_t mode = 0;
  std::uint32_t count = 0;
  std::uint32_t offset = 0;
  std::uint32_t origin = 0;
  ScriptDescriptor fd;
  std::vector<std::uint8_t> data;
  std::vector<std::string> bare_words;
};

// The range covers both spellings of a 32-bit word, so -1 and 0xFFFFFFFF are accepted and yield
// the same value.
constexpr std::int64_t ANY_WORD_LOW = -0x80000000ll;  // a word, written signed or not
constexpr std::int64_t ANY_WORD_HIGH = 0xFFFFFFFFll;

// The numeric keys and the values each takes. fd= is read on its own: it
// may name an open (fd=@N).
struct NumberKey {
  const char* name;
  ScriptArgument argument;
  std::int64_t low;
  std::int64_t high;
  // The member of Arguments that receives the value, so that one lookup and one store serve all
  // the numeric keys.
  std::uint32_t Arguments::*field;
};

constexpr NumberKey NUMBER_KEYS[] = {
    {"words", ARG_WORDS, 0, MAX_SCRIPT_BYTES / 4, &Arguments::words},
    {"mode", ARG_MODE, ANY_WORD_LOW, ANY_WORD_HIGH, &Arguments::mode},
    {"count", ARG_COUNT, 0, MAX_SCRIPT_BYTES, &Arguments::count},
    {"offset", ARG_OFFSET, ANY_WORD_LOW, ANY_WORD_HIGH, &Arguments::offset},
    {"origin", ARG_ORIGIN, ANY_WORD_LOW, ANY_WORD_HIGH, &Arguments::origin},
};

// Appends the bytes of a hex: word to *data, two digits each: hex:0aff adds 0x0A and 0xFF. A bare
// hex: adds none but, like an empty string, counts as data. The size is not limited here;
// text_block and write_block do that.
bool hex_data(const std::string& text, std::vector<std::uint8_t>* data, std::string* error) {
  std::string digits = text.substr(4);
  if (digits.size() % 2 != 0) {
    *error = "hex: needs an even number of digits";
    return false;
  }
  for (std::size_t d = 0; d < digits.size(); d += 2) {
    int high = hex_digit(digits[d]);
    int low = hex_digit(digits[d + 1]);
    if (high < 0 || low < 0) {
      *error = "bad hex digit in \"" + text + "\"";
      return false;
    }
    data->push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return true;
}

// Reads the tokens after the request name; `opens` counts the opens before
// this line.
bool read_arguments(const std::vector<Token>& tokens, std::uint32_t opens, Arguments* args, std::string* error) {
  // Starts at 1 because token 0 is the request name.
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    if (token.is_string) {
      // Strings and hex: words are joined in the order given, so "ab" hex:0d0a makes four bytes.
      args->data.insert(args->data.end(), token.bytes.begin(), token.bytes.end());
      args->given |= ARG_DATA;
      continue;
    }
    const std::string& text = token.text;
    // Tests for the prefix only, and comes before the search for an equals sign, so such a word is
    // never taken for a key.
    if (text.rfind("hex:", 0) == 0) {
      if (!hex_data(text, &args->data, error)) return false;
      args->given |= ARG_DATA;
      continue;
    }
    std::size_t equals = text.find('=');
    if (equals == std::string::npos) {
      args->bare_words.push_back(text);
      continue;
    }
    std::string key = text.substr(0, equals);
    std::string value = text.substr(equals + 1);
    bool ok = false;
    if (key == "fd") {
      args->given |= ARG_FD;
      // With @, the value is the number of an open in the script, counted from 1, rather than a
      // descriptor.
      if (!value.empty() && value[0] == '@') {
        args->fd.from_open = true;
        ok = number_in(value.substr(1), 1, ANY_WORD_HIGH, &args->fd.value);
        // Only opens on earlier lines count: after one open, fd=@1 is accepted and fd=@2 is
        // refused.
        if (ok && args->fd.value > opens) {
          *error = "fd=" + value + " names an open that comes later (only " + std::to_string(opens) + " before it)";
          return false;
        }
      } else {
        ok = number_in(value, ANY_WORD_LOW, ANY_WORD_HIGH, &args->fd.value);
      }
    } else {
      const NumberKey* found = nullptr;
      for (const NumberKey& number_key : NUMBER_KEYS) {
        if (key == number_key.name) found = &number_key;
      }
      if (found == nullptr) {
        *error = "unknown key \"" + key + "\"";
        return false;
      }
      args->given |= found->argument;
      // -> binds tighter than ->*, so this picks the member of *args that found->field points to.
      // A numeric key given twice keeps its last value.
      ok = number_in(value, found->low, found->high, &(args->*found->field));
    }
    if (!ok) {
      *error = "bad value in \"" + text + "\"";
      return false;
    }
  }
  return true;
}

// The block of a print or an open: the text, room for a zero byte unless
// words= says otherwise, zero-padded to whole words.
bool text_block(const Arguments& args, ScriptEntry* entry, std::string* error) {
  // One byte for the zero and three to round up: 3 bytes of text need (3 + 1 + 3) / 4 = 1 word, 4
  // bytes need 2.
  std::uint32_t needed = static_cast<std::uint32_t>((args.data.size() + 1 + 3) / 4);
  entry->words = (args.given & ARG_WORDS) != 0 ? args.words : needed;
  // An explicit words= may leave out the zero byte, as 4 bytes of text fit words=1, but may not
  // cut the text. The product is formed in 64 bits so that it cannot wrap.
  if (static_cast<std::uint64_t>(entry->words) * 4 < args.data.size()) {
    *error = "the text is longer than words=" + std::to_string(entry->words) + " words";
    return false;
  }
  // The limit applies to the padded block: 16 MiB of text without words= needs one more word for
  // its zero byte and is refused.
  if (static_cast<std::uint64_t>(entry->words) * 4 > MAX_SCRIPT_BYTES) {
    *error = "the text block is too long";
    return false;
  }
  entry->block = args.data;
  entry->block.resize(static_cast<std::size_t>(entry->words) * 4, 0);
  return true;
}

// The block of a write: the data given, or count= bytes of the pattern
// 0, 1, 2, ...
bool write_block(const Arguments& args, ScriptEntry* entry, std::string* error) {
  bool has_data = (args.given & ARG_DATA) != 0;
  bool has_count = (args.given & ARG_COUNT) != 0;
  // Equal flags mean that both were given or neither was; a write needs exactly one source of
  // bytes.
  if (has_data == has_count) {
    *error = "\"write\" takes either data (strings, hex:) or count= (a pattern)";
    return false;
  }
  std::vector<std::uint8_t> data = args.data;
  if (has_count) {
    data.resize(args.count);
    // The cast keeps the low eight bits, so the pattern starts again from 0 at byte 256.
    for (std::uint32_t i = 0; i < args.count; ++i) data[i] = static_cast<std::uint8_t>(i);
  }
  if (data.size() > MAX_SCRIPT_BYTES) {
    *error = "the data is too long";
    return false;
  }
  // Keeps the exact byte count, which the padding would hide: 5 bytes give value 5, words 2 and a
  // block of 8 bytes. Both sizes are taken before the data is moved away.
  entry->value = static_cast<std::uint32_t>(data.size());
  entry->words = static_cast<std::uint32_t>((data.size() + 3) / 4);
  entry->block = std::move(data);
  entry->block.resize(static_cast<std::size_t>(entry->words) * 4, 0);
  return true;
}

// Fills the entry of a request from its arguments, which the request's form
// accepts; says which argument is missing.
bool fill_entry(const RequestForm& form, const Arguments& args, ScriptEntry* entry, std::string* error) {
  const std::string command = form.name;
  // Writes the message itself, and the && chains below stop at the first failure, so the error
  // names the first missing argument.
  auto need = [&](unsigned argument, const char* what) {
    bool present = (args.given & argument) != 0;
    if (!present) *error = "\"" + command + "\" needs " + what;
    return present;
  };
  entry->kind = form.kind;
  entry->fd = args.fd;
  switch (form.kind) {
    // Needs no argument at all: a print without data gets a block of one zero word.
    case SCRIPT_PRINT:
      return text_block(args, entry, error);
    case SCRIPT_OPEN:
      entry->value = args.mode;
      return need(ARG_DATA, "a file name") && need(ARG_MODE, "mode=") && text_block(args, entry, error);
    case SCRIPT_CLOSE:
      return need(ARG_FD, "fd=");
    case SCRIPT_READ:
      entry->value = args.count;
      return need(ARG_FD, "fd=") && need(ARG_COUNT, "count=");
    case SCRIPT_WRITE:
      return need(ARG_FD, "fd=") && write_block(args, entry, error);
    case SCRIPT_SEEK:
      entry->value = args.offset;
      entry->origin = args.origin;
      return need(ARG_FD, "fd=") && need(ARG_OFFSET, "offset=") && need(ARG_ORIGIN, "origin=");
    case SCRIPT_IDLE:
      return true;
    case SCRIPT_WORD:
    case SCRIPT_WAIT:
    case SCRIPT_EXIT:
      // A wait cannot be negative, while word and exit take any 32-bit value in either spelling.
      if (args.bare_words.size() != 1 ||
          !number_in(args.bare_words[0], form.kind == SCRIPT_WAIT ? 0 : ANY_WORD_LOW, ANY_WORD_HIGH, &entry->value)) {
        *error = "\"" + command + "\" needs one number";
        return false;
      }
      return true;
    case SCRIPT_END:
      // A second bare word never gets here, because the form's limit of one has already refused
      // it.
      if (args.bare_words.size() == 1 && args.bare_words[0] != "close") {
        *error = "\"end\" takes only the word close";
        return false;
      }
      entry->close = args.bare_words.size() == 1;
      return true;
  }
  return false;
}

// Builds an entry from one line's tokens; `opens` counts the opens before it.
bool parse_entry(const std::vector<Token>& tokens, std::uint32_t opens, ScriptEntry* entry, std::string* error) {
  // Relies on at least one token; parse_target_script skips lines without any.
  const std::string& command = tokens[0].text;
  if (tokens[0].is_string) {
    *error = "a line starts with a request name";
    return false;
  }
  Arguments args;
  // Runs before the request is looked up, so on a line with both a bad argument and an unknown
  // request, the argument is what gets reported.
  if (!read_arguments(tokens, opens, &args, error)) return false;
  const RequestForm* form = nullptr;
  for (const RequestForm& candidate : REQUEST_FORMS) {
    if (command == candidate.name) form = &candidate;
  }
  if (form == nullptr) {
    *error = "unknown request \"" + command + "\"";
    return false;
  }
  // Any bit left after masking is an argument this request does not accept: close count=3 leaves
  // ARG_COUNT and fails.
  if ((args.given & ~form->accepts) != 0 || args.bare_words.size() > form->bare_words_max) {
    *error = "\"" + command + "\" does not take all of the arguments given";
    return false;
  }
  return fill_entry(*form, args, entry, error);
}

}  // namespace

// Replaces whatever *entries held. On failure it keeps the entries of the lines before the bad
// one, so callers must go by the result; *error is written only then. A script without requests
// succeeds with an empty list.
bool parse_target_script(const std::string& text, std::vector<ScriptEntry>* entries, std::string* error) {
  entries->clear();
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  std::uint32_t opens = 0;
  const char* last = nullptr;  // "end" or "exit" once seen: the script is over
  while (std::getline(lines, line)) {
    // Counts blank and comment lines too, so that messages and entry.line match the line in the
    // text.
    ++number;
    std::vector<Token> tokens;
    std::string problem;
    if (!tokenize(line, &tokens, &problem)) {
      *error = "line " + std::to_string(number) + ": " + problem;
      return false;
    }
    // Comes before the check on `last`, so blank lines and comments may still follow an end or
    // exit.
    if (tokens.empty()) continue;
    if (last != nullptr) {
      *error = "line " + std::to_string(number) + ": nothing may follow \"" + last + "\"";
      return false;
    }
    ScriptEntry entry;
    entry.line = number;
    if (!parse_entry(tokens, opens, &entry, &problem)) {
      *error = "line " + std::to_string(number) + ": " + problem;
      return false;
    }
    // Raised only after the line is parsed, so parse_entry sees just the opens before it.
    if (entry.kind == SCRIPT_OPEN) ++opens;
    if (entry.kind == SCRIPT_END) last = "end";
    if (entry.kind == SCRIPT_EXIT) last = "exit";
    entries->push_back(std::move(entry));
  }
  return true;
}

bool load_target_script(const std::string& path, std::vector<ScriptEntry>* entries, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read the target script " + path;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string problem;
  if (!parse_target_script(text.str(), entries, &problem)) {
    *error = path + ": " + problem;
    return false;
  }
  return true;
}

}  // namespace sim
