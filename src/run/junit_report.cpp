#include "run/junit_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "run/messages.h"
#include "run/outside_text.h"
#include "run/run_exit.h"
#include "run/run_options.h"
#include "run/run_report.h"
#include "run/whole_file.h"

namespace {

enum class Outcome { passed, failed, skipped, error };

// One test case: the run's own, or a TAP line of the program's.
struct TestCase {
  std::string name;
  Outcome outcome = Outcome::passed;
  std::string message;  // failed, skipped, error: why
  std::string type;     // failed, error: a word for it
  double seconds = 0;
};

// A line longer than this is no TAP line a test framework writes: only its
// start is looked at.
constexpr std::size_t LINE_KEPT = 1024;

const char* report_path = nullptr;  // as given, for messages
char target_path[4096];              // what is written: a symbolic link's file, the link kept
std::string program_name;
bool special_target = false;  // a FIFO or a device: written in place
std::string console_text;     // the first JUNIT_TEXT_KEPT bytes
unsigned long long text_not_kept = 0;
std::string line;             // the console line under way (its first LINE_KEPT bytes)
std::vector<TestCase> tap_cases;
double last_case_at = 0;  // when the previous TAP case ended

bool starts_with(const std::string& text, std::size_t at, const char* word) {
  return text.compare(at, std::strlen(word), word) == 0;
}

bool starts_with_no_case(const std::string& text, std::size_t at, const char* word) {
  for (std::size_t i = 0; word[i] != '\0'; ++i) {
    if (at + i >= text.size()) return false;
    char c = text[at + i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != word[i]) return false;
  }
  return true;
}

std::string trimmed(const std::string& text) {
  std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// "ok 3 - name # SKIP why", "not ok 4 name # TODO later", "Bail out! why".
void take_tap_line(std::string text) {
  if (!text.empty() && text.back() == '\r') text.pop_back();
  TestCase test;
  const double now = monotonic_seconds();
  test.seconds = now - last_case_at;
  if (starts_with(text, 0, "Bail out!")) {
    test.name = "Bail out!";
    test.outcome = Outcome::error;
    test.type = "bail_out";
    test.message = trimmed(text.substr(9));
    if (test.message.empty()) test.message = "the program bailed out";
  } else {
    bool ok = true;
    std::size_t at = 0;
    if (starts_with(text, 0, "ok")) {
      at = 2;
    } else if (starts_with(text, 0, "not ok")) {
      ok = false;
      at = 6;
    } else {
      return;
    }
    if (at < text.size() && text[at] != ' ' && text[at] != '\t') return;  // "okay", "not oks"
    std::string rest = text.substr(at);
    std::string directive;
    const std::size_t hash = rest.find('#');
    if (hash != std::string::npos) {
      directive = trimmed(rest.substr(hash + 1));
      rest = rest.substr(0, hash);
    }
    // The number and the " - " before the description are TAP's; the name
    // keeps them, so it reads as the line did and stays unique.
    test.name = trimmed(rest);
    if (test.name.empty() || test.name == "-") test.name = "test " + std::to_string(tap_cases.size() + 1);
    const bool skip = starts_with_no_case(directive, 0, "SKIP");
    const bool todo = starts_with_no_case(directive, 0, "TODO");
    if (skip || (todo && !ok)) {
      // A TODO that fails is expected to: it is not a failure of the run.
      test.outcome = Outcome::skipped;
      test.message = directive;
    } else if (!ok) {
      test.outcome = Outcome::failed;
      test.type = "not_ok";
      test.message = trimmed(text);
    }
  }
  last_case_at = now;
  tap_cases.push_back(std::move(test));
}

// ---- XML ----

constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 sequence at `at` (1 to 4), or 0 when
// the bytes there are not one.
std::size_t utf8_sequence(const unsigned char* at, std::size_t left, unsigned* code) {
  const unsigned c = at[0];
  std::size_t length;
  unsigned value;
  if (c < 0x80) {
    *code = c;
    return 1;
  }
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    value = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    value = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    value = c & 0x07;
  } else {
    return 0;
  }
  if (left < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((at[i] & 0xC0) != 0x80) return 0;
    value = value << 6 | (at[i] & 0x3F);
  }
  const unsigned lowest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < lowest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code = value;
  return length;
}

// Any bytes as XML character data (or an attribute's value): markup
// characters escaped, and what XML 1.0 cannot hold (invalid UTF-8, control
// characters but tab and line ends, U+FFFE and U+FFFF) replaced by U+FFFD.
void append_escaped(std::string& out, const char* text, std::size_t length, bool attribute) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  std::size_t i = 0;
  while (i < length) {
    unsigned code = 0;
    const std::size_t n = utf8_sequence(bytes + i, length - i, &code);
    if (n == 0) {
      out += REPLACEMENT;
      ++i;
      continue;
    }
    const bool line_end = code == '\n' || code == '\r' || code == '\t';
    if ((code < 0x20 && !line_end) || code == 0xFFFE || code == 0xFFFF) {
      out += REPLACEMENT;
    } else if (code == '&') {
      out += "&amp;";
    } else if (code == '<') {
      out += "&lt;";
    } else if (code == '>') {
      out += "&gt;";
    } else if (code == '"') {
      out += "&quot;";
    } else if (code == '\r' || (attribute && line_end)) {
      // A parser reads a raw CR back as a line feed, and an attribute's
      // line ends and tabs as spaces: as references they stay what they are.
      out += code == '\n' ? "&#10;" : code == '\r' ? "&#13;" : "&#9;";
    } else {
      out.append(text + i, n);
    }
    i += n;
  }
}

std::string escaped(const std::string& text, bool attribute = true) {
  std::string out;
  append_escaped(out, text.data(), text.size(), attribute);
  return out;
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds < 0 ? 0.0 : seconds);
  return text;
}

// What ended the run, for its own test case.
TestCase run_case(int status, double seconds) {
  TestCase test;
  test.name = program_name;
  test.seconds = seconds;
  const RunFailure cause = run_failure();
  if (status == 0 && cause == RunFailure::none) return test;
  test.type = failure_word(cause != RunFailure::none ? cause : RunFailure::internal);
  char message[160];
  switch (cause) {
    case RunFailure::program_status:
      test.outcome = Outcome::failed;
      std::snprintf(message, sizeof message, "the program ended with status %d", status & 0xFF);
      break;
    case RunFailure::timeout:
      test.outcome = Outcome::error;
      std::snprintf(message, sizeof message, "the program was still running after %u s (--timeout)",
                    run_options.timeout_seconds);
      break;
    case RunFailure::interrupted:
      test.outcome = Outcome::error;
      std::snprintf(message, sizeof message, "the run was interrupted");
      break;
    case RunFailure::link_failed:
    case RunFailure::no_cable:
      test.outcome = Outcome::error;
      std::snprintf(message, sizeof message, "the cable was lost or not found (%s)", test.type.c_str());
      break;
    default:
      test.outcome = Outcome::error;
      std::snprintf(message, sizeof message, "the run failed (%s)", test.type.c_str());
      break;
  }
  test.message = message;
  return test;
}

void append_case(std::string& xml, const TestCase& test, bool with_output) {
  xml += "    <testcase name=\"" + escaped(test.name) + "\" classname=\"" + escaped(program_name) + "\" time=\"" +
         seconds_text(test.seconds) + "\"";
  if (test.outcome == Outcome::passed && !with_output) {
    xml += "/>\n";
    return;
  }
  xml += ">\n";
  switch (test.outcome) {
    case Outcome::passed: break;
    case Outcome::failed:
      xml += "      <failure message=\"" + escaped(test.message) + "\" type=\"" + escaped(test.type) + "\"/>\n";
      break;
    case Outcome::error:
      xml += "      <error message=\"" + escaped(test.message) + "\" type=\"" + escaped(test.type) + "\"/>\n";
      break;
    case Outcome::skipped: xml += "      <skipped message=\"" + escaped(test.message) + "\"/>\n"; break;
  }
  if (with_output) {
    xml += "      <system-out>";
    append_escaped(xml, console_text.data(), console_text.size(), false);
    if (text_not_kept > 0) xml += "\n[" + std::to_string(text_not_kept) + " more bytes of console text not kept]\n";
    xml += "</system-out>\n";
  }
  xml += "    </testcase>\n";
}

std::string report_text(int status) {
  const double seconds = monotonic_seconds() - run_report.started_seconds;
  // A console line the program left without its line end is still a line.
  if (!line.empty()) {
    take_tap_line(line);
    line.clear();
  }
  std::vector<TestCase> cases;
  cases.push_back(run_case(status, seconds));
  cases.insert(cases.end(), tap_cases.begin(), tap_cases.end());
  int failures = 0, errors = 0, skipped = 0;
  for (const TestCase& test : cases) {
    failures += test.outcome == Outcome::failed;
    errors += test.outcome == Outcome::error;
    skipped += test.outcome == Outcome::skipped;
  }
  const std::string counts = "tests=\"" + std::to_string(cases.size()) + "\" failures=\"" + std::to_string(failures) +
                             "\" errors=\"" + std::to_string(errors) + "\" skipped=\"" + std::to_string(skipped) +
                             "\" time=\"" + seconds_text(seconds) + "\"";
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml += "<testsuites name=\"wrenlo\" " + counts + ">\n";
  xml += "  <testsuite name=\"" + escaped(program_name) + "\" " + counts + ">\n";
  for (std::size_t i = 0; i < cases.size(); ++i) append_case(xml, cases[i], i == 0);
  xml += "  </testsuite>\n</testsuites>\n";
  return xml;
}

// In place for a FIFO or a device; otherwise whole, then renamed over it.
bool write_report(const char* path, const std::string& text) { return write_whole_file(path, text, special_target); }

}  // namespace

void junit_start(const char* path, const char* program) {
  report_path = path;
  program_name = program != nullptr ? program : "";
  console_text.clear();
  text_not_kept = 0;
  line.clear();
  tap_cases.clear();
  last_case_at = run_report.started_seconds;
  // A report that cannot be put there is said before the program runs.
  const OutputTarget target = inspect_output_target(path, target_path, sizeof target_path);
  special_target = target == OutputTarget::special_file;
  bool can_write = target != OutputTarget::not_writable && target != OutputTarget::dangling_link;
  int error = errno != 0 ? errno : EACCES;
  if (can_write && !special_target) {
    // Its folder must take the temporary file the report is written to.
    char temp[4096];
    std::FILE* probe = create_temp_beside(target_path, temp, sizeof temp);
    can_write = probe != nullptr;
    error = errno;
    if (probe != nullptr) {
      std::fclose(probe);
      remove_file_quietly(temp);
    }
  }
  if (!can_write) {
    report_path = nullptr;
    say("Can't open %s file.\n", shown_file_name(path));
    if (target == OutputTarget::dangling_link) {
      explain("%s is a symbolic link to a file that does not exist; remove the link or make its file first",
              shown_file_name(path));
    } else {
      explain("can't write the JUnit report %s: %s", shown_file_name(path), system_reason(error));
    }
    fail_run(RunFailure::file);
  }
}

void junit_console_text(const char* text, std::size_t length) {
  if (report_path == nullptr) return;
  const std::size_t room = JUNIT_TEXT_KEPT - console_text.size();
  const std::size_t kept = length < room ? length : room;
  console_text.append(text, kept);
  text_not_kept += length - kept;
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == '\n') {
      take_tap_line(line);
      line.clear();
    } else if (line.size() < LINE_KEPT) {
      line += text[i];
    }
  }
}

int junit_end(int status) {
  if (report_path == nullptr) return status;
  const char* path = report_path;
  report_path = nullptr;
  if (write_report(target_path, report_text(status))) return status;
  const int error = errno;
  start_new_line();
  say("Error: the JUnit report %s cannot be written: %s.\n", shown_file_name(path), system_reason(error));
  if (status != 0) return status;  // the run's own failure is the one it ends with
  note_run_failure(RunFailure::file);
  return -1;
}
