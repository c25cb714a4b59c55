#include "sim/replay/sim_trace_reader.h"

#include <stdio.h>  // getc_unlocked

#include <cstdlib>
#include <cstring>

#include "sim/sim_frames.h"

namespace sim {

namespace {

constexpr const char* HEADER_WORD = "wrenlo-trace";
constexpr int FORMAT = 1;

std::FILE* file = nullptr;
std::string trace_path;
// The longest line a trace holds: a transfer of the most bytes one frame
// carries, as hex, with its fields (the header, a command line, stays far
// below). A longer line is no trace's, and is not read on without bound.
constexpr std::size_t MAX_LINE = 2 * static_cast<std::size_t>(MAX_FRAME_PAYLOAD) + 1024;

// The current line, in a buffer allocated once for the longest.
char* line_text = nullptr;
std::uint64_t line_number = 0;
std::uint64_t first_operation_line = 0;
TraceOp peeked;
bool have_peeked = false;
bool at_end = false;
bool ends_with_end = false;
int end_status = 0;

std::string at_line(std::uint64_t line);

enum class LineRead { line, end, too_long };

// Reads the next line into line_text, without its line end.
LineRead read_line() {
  if (line_text == nullptr) line_text = static_cast<char*>(std::malloc(MAX_LINE + 1));
  std::size_t length = 0;
  int c = getc_unlocked(file);
  if (c == EOF) return LineRead::end;
  ++line_number;
  for (; c != EOF && c != '\n'; c = getc_unlocked(file)) {
    if (length == MAX_LINE) return LineRead::too_long;
    line_text[length++] = static_cast<char>(c);
  }
  if (length > 0 && line_text[length - 1] == '\r') --length;
  line_text[length] = '\0';
  return LineRead::line;
}

// Reads the next line of a trace being checked; false at its end, or with
// *error set when the line is too long.
bool read_checked_line(std::string* error) {
  const LineRead read = read_line();
  if (read == LineRead::too_long) {
    *error = at_line(line_number) + "a line longer than any a trace holds (more than " + std::to_string(MAX_LINE) +
             " bytes)";
  }
  return read == LineRead::line;
}

bool parse_unsigned(const char* text, std::uint64_t limit, std::uint64_t* value) {
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const unsigned long long parsed = std::strtoull(text, &end, hex ? 16 : 10);
  if (*end != '\0' || parsed > limit) return false;
  *value = parsed;
  return true;
}

bool parse_signed(const char* text, std::int64_t* value) {
  std::uint64_t magnitude = 0;
  if (text[0] == '-') {
    if (!parse_unsigned(text + 1, 0x7FFFFFFFFFFFFFFFull, &magnitude)) return false;
    *value = -static_cast<std::int64_t>(magnitude);
    return true;
  }
  if (!parse_unsigned(text, 0x7FFFFFFFFFFFFFFFull, &magnitude)) return false;
  *value = static_cast<std::int64_t>(magnitude);
  return true;
}

bool all_hex(const char* text, std::size_t digits) {
  for (std::size_t i = 0; i < digits; ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

std::string at_line(std::uint64_t line) { return trace_path + " line " + std::to_string(line) + ": "; }

// The fields an operation line may carry, as bits.
enum TraceField : unsigned {
  FIELD_PIPE = 1u << 0,
  FIELD_CODE = 1u << 1,
  FIELD_ASKED = 1u << 2,
  FIELD_MOVED = 1u << 3,
  FIELD_STATUS = 1u << 4,
  FIELD_DATA = 1u << 5,
  FIELD_HEAD = 1u << 6,  // a summarised transfer: head, tail and CRC32 instead of data
};

// The kinds of line and the fields each must carry.
struct TraceLineForm {
  const char* name;
  TraceKind kind;
  unsigned needs;  // TraceField bits
};

constexpr TraceLineForm LINE_FORMS[] = {
    {"find", TRACE_FIND, 0},
    {"open", TRACE_OPEN, FIELD_PIPE},
    {"prepare", TRACE_PREPARE, FIELD_PIPE | FIELD_CODE},
    {"write", TRACE_WRITE, FIELD_PIPE | FIELD_ASKED | FIELD_MOVED},
    {"read", TRACE_READ, FIELD_PIPE | FIELD_ASKED | FIELD_MOVED},
    {"end", TRACE_END, FIELD_STATUS},
};

// Cuts the next space-separated word out of the line at *cursor, in place;
// *cursor becomes nullptr after the last.
char* next_word(char** cursor) {
  char* word = *cursor;
  *cursor = std::strchr(*cursor, ' ');
  if (*cursor != nullptr) *(*cursor)++ = '\0';
  return word;
}

// Reads one key=value into *op and notes the field in *seen. Unknown keys
// are passed over, so a later format may add some. False for a bad value.
bool read_field(const char* key, const char* value, TraceOp* op, unsigned* seen) {
  std::uint64_t number = 0;
  if (std::strcmp(key, "pipe") == 0) {
    *seen |= FIELD_PIPE;
    if (!parse_unsigned(value, 255, &number)) return false;
    op->pipe = static_cast<int>(number);
  } else if (std::strcmp(key, "code") == 0) {
    *seen |= FIELD_CODE;
    if (!parse_unsigned(value, 0xFFFFFFFFu, &number)) return false;
    op->code = static_cast<std::uint32_t>(number);
  } else if (std::strcmp(key, "asked") == 0) {
    *seen |= FIELD_ASKED;
    if (!parse_unsigned(value, MAX_FRAME_PAYLOAD, &number)) return false;
    op->asked = static_cast<std::uint32_t>(number);
  } else if (std::strcmp(key, "moved") == 0) {
    *seen |= FIELD_MOVED;
    return parse_signed(value, &op->moved) && op->moved >= -1;
  } else if (std::strcmp(key, "status") == 0) {
    *seen |= FIELD_STATUS;
    if (!parse_unsigned(value, 255, &number)) return false;
    op->status = static_cast<int>(number);
  } else if (std::strcmp(key, "data") == 0) {
    *seen |= FIELD_DATA;
    op->hex = value;
    op->hex_digits = std::strlen(value);
    return op->hex_digits % 2 == 0 && all_hex(value, op->hex_digits);
  } else if (std::strcmp(key, "head") == 0) {
    *seen |= FIELD_HEAD;
  }
  return true;
}

// A transfer's line must carry every byte that crossed: a write's data is
// what was sent, a read's what arrived.
bool check_transfer_data(const TraceOp& op, const char* kind, unsigned seen, std::string* error) {
  if ((seen & FIELD_HEAD) != 0) {
    *error = at_line(line_number) + "the " + std::to_string(op.asked) + " bytes of this " + kind +
             " are summarised (head, tail and CRC32 only); --replay needs every byte: take the trace with "
             "--trace --trace-full";
    return false;
  }
  std::size_t expected = op.asked;
  if (op.kind == TRACE_READ) expected = op.failed() ? 0 : static_cast<std::size_t>(op.moved);
  if (op.hex == nullptr || op.hex_digits != 2 * expected) {
    *error = at_line(line_number) + "the " + kind + " should carry " + std::to_string(expected) + " bytes of data";
    return false;
  }
  return true;
}

// Parses the operation on line_text (changing it: fields are cut apart in
// place).
bool parse_operation(TraceOp* op, std::string* error) {
  *op = TraceOp{};
  op->line = line_number;
  char* cursor = line_text;
  const char* kind = next_word(&cursor);
  const TraceLineForm* form = nullptr;
  for (const TraceLineForm& candidate : LINE_FORMS) {
    if (std::strcmp(kind, candidate.name) == 0) form = &candidate;
  }
  if (form == nullptr) {
    *error = at_line(line_number) + "an unknown line \"" + std::string(kind).substr(0, 40) + "\"";
    return false;
  }
  op->kind = form->kind;
  unsigned seen = 0;
  while (cursor != nullptr && *cursor != '\0') {
    char* field = next_word(&cursor);
    char* equals = std::strchr(field, '=');
    if (equals == nullptr) {
      *error = at_line(line_number) + "a field without a value: \"" + std::string(field).substr(0, 40) + "\"";
      return false;
    }
    *equals = '\0';
    const char* value = equals + 1;
    if (!read_field(field, value, op, &seen)) {
      *error = at_line(line_number) + "a bad value for " + field + ": \"" + std::string(value).substr(0, 40) + "\"";
      return false;
    }
  }
  if ((seen & form->needs) != form->needs) {
    *error = at_line(line_number) + "a " + kind + " line without all of its fields";
    return false;
  }
  if (op->kind != TRACE_WRITE && op->kind != TRACE_READ) return true;
  return check_transfer_data(*op, kind, seen, error);
}

bool parse_header(std::string* error) {
  const std::size_t word = std::strlen(HEADER_WORD);
  if (std::strncmp(line_text, HEADER_WORD, word) != 0 || line_text[word] != ' ') {
    *error = trace_path + " is not a wrenlo trace: its first line does not start with \"wrenlo-trace\"";
    return false;
  }
  const char* format = std::strstr(line_text, " format=");
  if (format == nullptr || std::atoi(format + 8) != FORMAT) {
    *error = trace_path + ": a trace format this simulator does not know (it reads format=" + std::to_string(FORMAT) +
             ")";
    return false;
  }
  return true;
}

}  // namespace

bool trace_reader_open(const std::string& path, std::string* error) {
  trace_reader_close();
  error->clear();
  trace_path = path;
  line_number = 0;
  file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = "cannot open the trace " + path;
    return false;
  }
  if (!read_checked_line(error)) {
    if (error->empty()) *error = path + " is empty: not a wrenlo trace";
    return false;
  }
  if (!parse_header(error)) return false;
  first_operation_line = line_number + 1;
  // Every line is checked before the first connection, so a replay never
  // stops half-way on a line it cannot use.
  TraceOp op;
  ends_with_end = false;
  while (read_checked_line(error)) {
    if (ends_with_end) {
      *error = at_line(line_number) + "a line after the end line";
      return false;
    }
    if (!parse_operation(&op, error)) return false;
    if (op.kind == TRACE_END) {
      ends_with_end = true;
      end_status = op.status;
    }
  }
  if (!error->empty()) return false;
  trace_reader_rewind();
  return true;
}

void trace_reader_close() {
  if (file != nullptr) std::fclose(file);
  file = nullptr;
  std::free(line_text);
  line_text = nullptr;
}

void trace_reader_rewind() {
  std::rewind(file);
  line_number = 0;
  read_line();  // the header, checked when the trace was opened
  have_peeked = false;
  at_end = false;
}

const TraceOp* trace_peek() {
  if (!have_peeked && !at_end) {
    std::string unused;
    if (read_line() == LineRead::line) {
      parse_operation(&peeked, &unused);  // checked when the trace was opened
      have_peeked = true;
    } else {
      at_end = true;
    }
  }
  return have_peeked ? &peeked : nullptr;
}

void trace_take() { have_peeked = false; }

bool trace_has_end(int* status) {
  *status = end_status;
  return ends_with_end;
}

void trace_decode(const TraceOp& op, std::uint8_t* out) {
  for (std::size_t i = 0; i < op.data_size(); ++i) {
    out[i] = static_cast<std::uint8_t>(hex_value(op.hex[2 * i]) << 4 | hex_value(op.hex[2 * i + 1]));
  }
}

std::string trace_describe(const TraceOp& op) {
  const std::string pipe = " on pipe " + std::to_string(op.pipe);
  switch (op.kind) {
    case TRACE_FIND: return "the search for the cable";
    case TRACE_OPEN: return "the opening of pipe " + std::to_string(op.pipe);
    case TRACE_PREPARE: return "the preparation of pipe " + std::to_string(op.pipe);
    case TRACE_END: return "the end of the run (status " + std::to_string(op.status) + ")";
    case TRACE_WRITE: {
      std::string text = "a write of " + std::to_string(op.asked) + " bytes" + pipe;
      if (op.hex_digits > 0) {
        const std::size_t shown = op.hex_digits < 64 ? op.hex_digits : 64;
        text += " (" + std::string(op.hex, shown) + (shown < op.hex_digits ? "..." : "") + ")";
      }
      return text;
    }
    case TRACE_READ: return "a read of " + std::to_string(op.asked) + " bytes" + pipe;
  }
  return "";
}

}  // namespace sim
