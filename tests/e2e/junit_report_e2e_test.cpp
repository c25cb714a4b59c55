// --junit FILE: a program run as a JUnit XML report, read back with expat
// and checked against what CI servers read (testsuites, testsuite and
// testcase with their names, counts and times; failure, error and skipped
// children; system-out), for every way a run ends. The real binary against
// the simulator's scripted program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cartridge_bench.h"

#ifdef WRENLO_TEST_EXPAT
#include <expat.h>
#endif

namespace {

struct Element {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::vector<std::unique_ptr<Element>> children;
  std::string text;

  const Element* child(const std::string& wanted) const {
    for (const auto& c : children)
      if (c->name == wanted) return c.get();
    return nullptr;
  }
  std::string attribute(const std::string& key) const {
    auto found = attributes.find(key);
    return found == attributes.end() ? "(none)" : found->second;
  }
};

#ifdef WRENLO_TEST_EXPAT
struct ParseState {
  std::unique_ptr<Element> root;
  std::vector<Element*> open;
};

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  ParseState& state = *static_cast<ParseState*>(data);
  auto element = std::make_unique<Element>();
  element->name = name;
  for (int i = 0; attributes[i] != nullptr; i += 2) element->attributes[attributes[i]] = attributes[i + 1];
  Element* raw = element.get();
  if (state.open.empty()) {
    state.root = std::move(element);
  } else {
    state.open.back()->children.push_back(std::move(element));
  }
  state.open.push_back(raw);
}

void XMLCALL on_end(void* data, const XML_Char*) { static_cast<ParseState*>(data)->open.pop_back(); }

void XMLCALL on_text(void* data, const XML_Char* text, int length) {
  ParseState& state = *static_cast<ParseState*>(data);
  if (!state.open.empty()) state.open.back()->text.append(text, static_cast<std::size_t>(length));
}

// The document, or nullptr with the parser's reason in *problem.
std::unique_ptr<Element> parse_xml(const std::string& text, std::string* problem) {
  ParseState state;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(parser, on_start, on_end);
  XML_SetCharacterDataHandler(parser, on_text);
  const bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  if (!ok) {
    *problem = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
               std::to_string(XML_GetCurrentLineNumber(parser));
  }
  XML_ParserFree(parser);
  return ok ? std::move(state.root) : nullptr;
}
#endif

bool is_count(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

bool is_seconds(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  return !text.empty() && *end == '\0' && value >= 0;
}

// What a CI server needs of the report; the first rule broken, or "".
std::string broken_rule(const Element& root) {
  if (root.name != "testsuites") return "the root is " + root.name;
  const char* counts[] = {"tests", "failures", "errors", "skipped"};
  std::map<std::string, long> total;
  for (const auto& suite : root.children) {
    if (suite->name != "testsuite") return "a " + suite->name + " in testsuites";
    if (suite->attribute("name") == "(none)") return "a testsuite without a name";
    if (!is_seconds(suite->attribute("time"))) return "testsuite time " + suite->attribute("time");
    std::map<std::string, long> found;
    for (const auto& test : suite->children) {
      if (test->name != "testcase") return "a " + test->name + " in a testsuite";
      if (test->attribute("name") == "(none)" || test->attribute("classname") == "(none)")
        return "a testcase without name or classname";
      if (!is_seconds(test->attribute("time"))) return "testcase time " + test->attribute("time");
      ++found["tests"];
      int verdicts = 0;
      for (const auto& part : test->children) {
        if (part->name == "failure" || part->name == "error") {
          if (part->attribute("message") == "(none)") return "a " + part->name + " without a message";
          ++found[part->name == "failure" ? "failures" : "errors"];
          ++verdicts;
        } else if (part->name == "skipped") {
          ++found["skipped"];
          ++verdicts;
        } else if (part->name != "system-out") {
          return "a " + part->name + " in a testcase";
        }
      }
      if (verdicts > 1) return "a testcase with more than one verdict";
    }
    for (const char* count : counts) {
      const std::string given = suite->attribute(count);
      if (!is_count(given) || std::stol(given) != found[count])
        return std::string("testsuite ") + count + "=" + given + ", " + std::to_string(found[count]) + " found";
      total[count] += found[count];
    }
  }
  for (const char* count : counts) {
    const std::string given = root.attribute(count);
    if (!is_count(given) || std::stol(given) != total[count])
      return std::string("testsuites ") + count + "=" + given + ", " + std::to_string(total[count]) + " in its suites";
  }
  return "";
}

// One test case as the test reads it: its name and verdict.
struct SeenCase {
  std::string name;
  std::string verdict;  // "passed", "failure", "error", "skipped"
  std::string message;
  std::string type;
  bool operator==(const SeenCase&) const = default;
};

std::ostream& operator<<(std::ostream& out, const SeenCase& c) {
  return out << "{" << c.name << ", " << c.verdict << ", " << c.message << ", " << c.type << "}";
}

std::vector<SeenCase> cases_of(const Element& suite) {
  std::vector<SeenCase> seen;
  for (const auto& test : suite.children) {
    SeenCase c{test->attribute("name"), "passed", "", ""};
    for (const auto& part : test->children) {
      if (part->name == "system-out") continue;
      c.verdict = part->name;
      c.message = part->attribute("message");
      if (part->name != "skipped") c.type = part->attribute("type");
    }
    seen.push_back(c);
  }
  return seen;
}

std::string text_of(const std::string& path) {
  const ByteVector bytes = read_file_bytes(path);
  return std::string(bytes.begin(), bytes.end());
}

struct Case {
  const char* name;
  std::string script;
  std::vector<std::string> sim_options;
  std::vector<std::string> args;  // after the program's name
  int exit_status;                // -1: ended by a signal
  std::vector<SeenCase> cases;
  std::string output;  // the run case's system-out
};

TEST(JunitReport, EveryWayARunEndsIsAReport) {
#ifndef WRENLO_TEST_EXPAT
  GTEST_SKIP() << "built without expat: the reports cannot be read back";
#else
  // The fourth line comes in two prints.
  const std::string tap =
      "print \"1..5\\nok 1 - first\\nnot ok 2 - second\\nok 3 - third # SKIP no cable\\nnot ok 4 - fou\"\n"
      "print \"rth # TODO later\\nok 5\\nokay, not a test line\\nBail out! no more\\n\"\n";
  const Case cases[] = {
      {"pass", "print \"all good\\n\"\nexit 0\n", {}, {}, 0, {{"prog.gba", "passed", "", ""}}, "all good\n"},
      {"failure", "print \"went wrong\\n\"\nexit 3\n", {}, {}, 3,
       {{"prog.gba", "failure", "the program ended with status 3", "program_status"}}, "went wrong\n"},
      {"timeout", "print \"working\\n\"\n", {}, {"--timeout", "1"}, 124,
       {{"prog.gba", "error", "the program was still running after 1 s (--timeout)", "timeout"}}, "working\n"},
      // After the boot and the upload the program's requests start at frame
      // 26; frame 74 is some polls into the wait.
      {"interruption", "print \"started\\n\"\nwait 1000000\n", {"--interrupt-on-frame", "74"}, {}, -1,
       {{"prog.gba", "error", "the run was interrupted", "interrupted"}}, "started\n"},
      {"lost cable", "print \"bye\\n\"\nidle\nend close\n", {}, {}, 255,
       {{"prog.gba", "error", "the cable was lost or not found (link_failed)", "link_failed"}}, "bye\n"},
      // TAP lines are cases of their own; a failing TODO is no failure, and
      // the run's case fails with the program's status.
      {"TAP",
       tap + "exit 1\n",
       {},
       {},
       1,
       {{"prog.gba", "failure", "the program ended with status 1", "program_status"},
        {"1 - first", "passed", "", ""},
        {"2 - second", "failure", "not ok 2 - second", "not_ok"},
        {"3 - third", "skipped", "SKIP no cable", ""},
        {"4 - fourth", "skipped", "TODO later", ""},
        {"5", "passed", "", ""},
        {"Bail out!", "error", "no more", "bail_out"}},
       "1..5\nok 1 - first\nnot ok 2 - second\nok 3 - third # SKIP no cable\n"
       "not ok 4 - fourth # TODO later\nok 5\nokay, not a test line\nBail out! no more\n"},
      // Any bytes stay well-formed XML: markup escaped, control characters
      // and invalid UTF-8 (a stray byte, a cut sequence, an overlong form, a
      // surrogate, U+FFFE) replaced, one U+FFFD per byte; valid UTF-8 kept.
      {"bytes",
       "print \"<a & \\\"b\\\"> \\x01\\xff|\\xc3\\xa9|\\xe2\\x82|\\xc0\\xaf|\\xed\\xa0\\x80|\\xef\\xbf\\xbe|\\xf0\\x9f\\x98\\x80\\t\\r\\n\"\n"
       "exit 0\n",
       {},
       {},
       0,
       {{"prog.gba", "passed", "", ""}},
       "<a & \"b\"> \xEF\xBF\xBD\xEF\xBF\xBD|\xC3\xA9|\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD|"
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD|\xF0\x9F\x98\x80\t\r\n"},
  };
  // Console text past what is kept: 5000000 bytes of the pattern 00 01 ..
  // FF written to descriptor 1; the first 4 MiB in the report, every byte
  // that is no character of its own replaced (a control character, or a
  // byte from 0x80 on: the pattern holds no well-formed sequence).
  const std::size_t written = 5000000, kept = 4 * 1024 * 1024;
  std::string kept_text;
  for (std::size_t i = 0; i < kept; ++i) {
    const unsigned char byte = static_cast<unsigned char>(i);
    const bool character = byte == '\t' || byte == '\n' || byte == '\r' || (byte >= 0x20 && byte < 0x80);
    if (character) {
      kept_text += static_cast<char>(byte);
    } else {
      kept_text += "\xEF\xBF\xBD";
    }
  }
  kept_text += "\n[" + std::to_string(written - kept) + " more bytes of console text not kept]\n";
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back({"console text past what is kept", "write fd=1 count=" + std::to_string(written) + "\nexit 0\n", {},
                 {}, 0, {{"prog.gba", "passed", "", ""}}, kept_text});
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    CartridgeBench bench;
    write_file_bytes(bench.file("script.txt"), ByteVector(c.script.begin(), c.script.end()));
    write_file_bytes(bench.file("prog.gba"), ByteVector(64, 0x2A));
    write_file_bytes(bench.file("report.xml"), ByteVector{'o', 'l', 'd'});  // replaced whole
    std::vector<std::string> sim_options = {"--script", bench.file("script.txt")};
    sim_options.insert(sim_options.end(), c.sim_options.begin(), c.sim_options.end());
    ASSERT_TRUE(bench.start_sim(sim_options)) << bench.sim_errors();
    std::vector<std::string> args = {"prog.gba", "--junit", "report.xml"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessResult result = bench.run(args);
    bench.stop_sim();
    if (c.exit_status < 0) {
      EXPECT_EQ(result.signal_number, SIGINT) << result.out;
    } else {
      EXPECT_EQ(result.exit_status, c.exit_status) << result.out << result.err;
    }
    std::string problem;
    const std::unique_ptr<Element> root = parse_xml(text_of(bench.file("report.xml")), &problem);
    ASSERT_NE(root, nullptr) << problem << "\n" << text_of(bench.file("report.xml"));
    EXPECT_EQ(broken_rule(*root), "");
    ASSERT_EQ(root->children.size(), 1u);
    const Element& suite = *root->children[0];
    EXPECT_EQ(suite.attribute("name"), "prog.gba");
    EXPECT_EQ(cases_of(suite), c.cases);
    ASSERT_FALSE(suite.children.empty());
    const Element* output = suite.children[0]->child("system-out");
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->text, c.output);
    if (std::string(c.name) == "timeout") {
      EXPECT_GE(std::stod(suite.attribute("time")), 1.0);
    }
    // Put in place under its own name: no temporary file is left.
    for (const std::string& name : list_directory(bench.path()))
      EXPECT_EQ(name.find(".wrenlo-"), std::string::npos) << name;
  }
#endif
}

// The report never replaces a file the run reads or the trace it writes;
// a cartridge command takes no --junit; a report that could not be put in
// place is refused before the program runs.
TEST(JunitReport, NeverOverAFileOfTheRun) {
  CartridgeBench bench;
  const ByteVector program(64, 0x2A);
  write_file_bytes(bench.file("prog.gba"), program);
  ASSERT_TRUE(bench.start_sim({"--loader-resident"})) << bench.sim_errors();
  const struct {
    std::vector<std::string> args;
    std::string message;
  } refusals[] = {
      {{"prog.gba", "--junit", "prog.gba"},
       "Option --junit names the program file prog.gba: give the report a file of its own.\n"},
      {{"prog.gba", "--junit", "./prog.gba"},
       "Option --junit names the program file prog.gba: give the report a file of its own.\n"},
      {{"prog.gba", "--trace", "t.txt", "--junit", "t.txt"},
       "Option --junit names the trace file t.txt: give the report a file of its own.\n"},
      {{"fr", "dump.bin", "--junit", "r.xml"}, "Option --junit applies to the program modes only.\n"},
      // Said before the program is uploaded, not after it ran.
      {{"prog.gba", "--junit", "nodir/r.xml"}, "Can't open nodir/r.xml file.\n"},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.message);
    ProcessResult result = bench.run(refusal.args);
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_NE(result.out.find(refusal.message), std::string::npos) << result.out;
  }
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  EXPECT_EQ(read_file_bytes(bench.file("prog.gba")), program);
  EXPECT_FALSE(file_exists(bench.file("r.xml")));
  EXPECT_FALSE(file_exists(bench.file("t.txt")));
}

}  // namespace
