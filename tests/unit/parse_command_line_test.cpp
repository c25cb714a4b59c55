// parse_command_line on its own: what a line asks for, field by field, and
// what it refuses, without a file, a cable or a process of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/options.h"

namespace {

// argv as the tool gets it, each text in a buffer of its own.
struct Argv {
  explicit Argv(const std::vector<std::string>& arguments) : texts{"wrenlo"} {
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
  }
  CommandLine parse() { return parse_command_line(static_cast<int>(texts.size()), pointers.data()); }
  std::vector<std::string> texts;
  std::vector<char*> pointers;
};

std::string or_null(const char* text) { return text != nullptr ? text : "(none)"; }

TEST(ParseCommandLine, WhatALineThatIsTakenAsksFor) {
  struct Case {
    std::vector<std::string> args;
    RunMode mode;
    const char* command;
    const char* file;  // the program file of a program mode, else the data file
    std::int32_t start;
    std::int32_t length;
  };
  const Case cases[] = {
      {{"fr", "out.bin", "0x100", "16k"}, MODE_FR, "fr", "out.bin", 0x100, 16384},
      {{"Sw", "save.bin", "0X10", "4KB"}, MODE_SW, "sw", "save.bin", 0x10, 4096},
      {{"fw", "in.bin", "-1", "0xFFFFFFFF"}, MODE_FW, "fw", "in.bin", -1, -1},  // not given: the defaults
      {{"fe"}, MODE_FE, "fe", nullptr, -1, -1},
      {{"fa", "in.bin", "0", "2k"}, MODE_FA, "fa", "in.bin", 0, 2048},  // the start is checked, the append decides
      {{"INFO", "game.gba"}, MODE_INFO, "info", "game.gba", -1, -1},
      {{"fv", "game.gba", "0x100", "16k"}, MODE_FV, "fv", "game.gba", 0x100, 16384},
      {{"SV", "s.sav"}, MODE_SV, "sv", "s.sav", -1, -1},
      {{"fw", "game.gba", "0", "0xC0", "--fix-header"}, MODE_FW, "fw", "game.gba", 0, 0xC0},
      {{"fr", "--trim", "dump.bin", "0", "4m"}, MODE_FR, "fr", "dump.bin", 0, 0x400000},
      {{"game.gba"}, MODE_PGM, "pgm", "game.gba", -1, -1},  // as typed: the upper-cased name is tried later
      {{"Rtc"}, MODE_RTC, "rtc", "rtcset.gba", -1, -1},
      {{"rtc", "my.gba", "extra"}, MODE_RTC, "rtc", "my.gba", -1, -1},
      {{"fr", "--", "--x", "0", "16"}, MODE_FR, "fr", "--x", 0, 16},  // after "--" nothing is an option
      {{"--no-verify", "sw", "--trace", "t.txt", "s.sav", "0", "8k"}, MODE_SW, "sw", "s.sav", 0, 8192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Argv argv(c.args);
    const CommandLine line = argv.parse();
    ASSERT_EQ(line.failure, RunFailure::none) << line.message;
    EXPECT_EQ(line.request.mode, c.mode);
    EXPECT_EQ(or_null(line.command), c.command);
    const bool program = c.mode == MODE_PGM || c.mode == MODE_RTC;
    EXPECT_EQ(or_null(program ? line.request.program_file_name : line.request.data_file.name), or_null(c.file));
    EXPECT_EQ(line.request.start_offset, c.start);
    EXPECT_EQ(line.request.length, c.length);
    // Nothing opened, nothing loaded, no text changed.
    EXPECT_EQ(line.request.data_file.stream, nullptr);
    EXPECT_EQ(line.request.image_length, 0);
    EXPECT_EQ(argv.texts[1], c.args[0]);
  }
}

TEST(ParseCommandLine, OptionsAreTakenOutWhereverTheyStand) {
  Argv argv({"--json", "fw", "--no-verify", "in.bin", "--erase", "0", "--", "16"});
  const CommandLine line = argv.parse();
  ASSERT_EQ(line.failure, RunFailure::none) << line.message;
  EXPECT_TRUE(line.options.json);
  EXPECT_FALSE(line.options.verify);
  EXPECT_TRUE(line.options.erase);
  EXPECT_EQ(line.argument_count, 4);
  const std::vector<std::string> positional(argv.pointers.begin() + 1, argv.pointers.begin() + 5);
  EXPECT_EQ(positional, (std::vector<std::string>{"fw", "in.bin", "0", "16"}));
  EXPECT_EQ(argv.pointers[5], nullptr);
  EXPECT_FALSE(line.data_on_stdout);
  // WRENLO_DAT is a setting, read by the run, not by the parser.
  EXPECT_EQ(line.options.dat_file, nullptr);
}

// --report's FILE may be left out: the next argument is its FILE unless it
// begins with "--" (another option, or the end of the options).
TEST(ParseCommandLine, ReportsFileMayBeLeftOut) {
  struct Case {
    std::vector<std::string> args;
    const char* report_file;
    bool beside_dump;
    const char* data_file;
    bool json;
  };
  const Case cases[] = {
      {{"fr", "out/", "--report"}, nullptr, true, "out/", false},
      {{"fr", "--report", "--json", "out/"}, nullptr, true, "out/", true},
      {{"sr", "--report", "--", "--odd/"}, nullptr, true, "--odd/", false},
      {{"fr", "--report", "r.txt", "out/"}, "r.txt", false, "out/", false},
      {{"--report", "r.txt", "sr", "s/"}, "r.txt", false, "s/", false},
      {{"fr", "out/", "--report=r.txt", "--json"}, "r.txt", false, "out/", true},
      {{"fr", "out/", "--report", "--report", "r.txt"}, "r.txt", false, "out/", false},  // the last one counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Argv argv(c.args);
    const CommandLine line = argv.parse();
    ASSERT_EQ(line.failure, RunFailure::none) << line.message;
    EXPECT_EQ(or_null(line.options.report_file), or_null(c.report_file));
    EXPECT_EQ(line.options.report_beside_dump, c.beside_dump);
    EXPECT_EQ(or_null(line.request.data_file.name), c.data_file);
    EXPECT_EQ(line.options.json, c.json);
  }
  // A trace records the option without its value, and never an option after it as its value.
  std::vector<std::string> recorded;
  Argv argv({"fr", "out/", "--report", "--json", "--trace", "t.txt", "--report", "r.txt"});
  command_line_for_trace(static_cast<int>(argv.texts.size()), argv.pointers.data(), &recorded);
  EXPECT_EQ(recorded, (std::vector<std::string>{"wrenlo", "fr", "out/", "--report", "--json", "--trace", "--report"}));
}

TEST(ParseCommandLine, WhatIsRefused) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
    bool usage_text;
    const char* command;  // as the report names it; nullptr: not known yet
  };
  const Case cases[] = {
      {{}, "", true, nullptr},
      // Named whenever there is a command word (or a program) to read.
      // A first word that is no command word and names no file, with more after it: a slip for the nearest
      // word (a letter too many, one changed, two swapped).
      {{"frr", "d.bin"}, "frr is neither a command word nor a program file that exists; the nearest command word is "
                         "fr.\n", true, "pgm"},
      {{"Doctr", "x"}, "Doctr is neither a command word nor a program file that exists; the nearest command word "
                       "is doctor.\n", true, "pgm"},
      {{"rct", "clock.gba"}, "rct is neither a command word nor a program file that exists; the nearest command word "
                             "is rtc.\n", true, "pgm"},
      {{"x.gba", "d.bin"}, "x.gba is neither a command word nor a program file that exists; the command words are "
                           "fr, fw, fe, fa, sr, sw, rtc, info, fv, sv, doctor, recover.\n", true, "pgm"},
      // A command that needs its file, typed without it, as it always said and why.
      {{"fr"}, "Can't open (null) file.\nfr needs a file name.\n", true, "fr"},
      {{"SW"}, "Can't open (null) file.\nsw needs a file name.\n", true, "sw"},
      {{"fv", "--json"}, "Can't open (null) file.\nfv needs a file name.\n", true, "fv"},
      {{"--bogus", "fr", "out.bin"}, "Unknown option --bogus.\n", true, "fr"},
      {{"fr", "-", "--json"}, "Option --json needs standard output, which - takes for the data.\n", true, "fr"},
      {{"--trace-full", "fe"}, "Option --trace-full needs --trace FILE.\n", true, "fe"},
      // No file is ever named by nothing.
      {{"fr", "", "0", "16"}, "The file name is empty.\n", true, "fr"},
      {{"sw", ""}, "The file name is empty.\n", true, "sw"},
      {{"info", ""}, "The file name is empty.\n", true, "info"},
      {{"rtc", ""}, "The file name is empty.\n", true, "rtc"},
      {{""}, "The file name is empty.\n", true, "pgm"},
      // fe destroys everything: nothing may follow it; fa reads its numbers like the others.
      {{"fe", "game.gba"}, "Unexpected argument game.gba: fe takes no argument.\n", true, "fe"},
      {{"fa", "app.bin", "xyz", "0x800"}, "Bad number xyz.\n", true, "fa"},
      {{"fa", "app.bin", "0x800"}, "A start offset needs a length.\n", true, "fa"},
      {{"fa", "app.bin", "0", "2k", "more"}, "Unexpected argument more after the length.\n", true, "fa"},
      {{"fa", "app.bin", "-5", "16"}, "Bad start_offset 0xFFFFFFFB: it must lie between 0 and 0x7FFFFFFF.\n", false,
       "fa"},
      {{"game.gba", "--erase"}, "Option --erase applies to fw only.\n", true, "pgm"},
      {{"rtc", "--no-verify"}, "Option --no-verify applies to fw, fa and sw only.\n", true, "rtc"},
      {{"fe", "--root", "."}, "Option --root applies to the program modes only.\n", true, "fe"},
      {{"info", "a.gba", "b.gba"}, "Unexpected argument b.gba after the file name.\n", true, "info"},
      {{"fw", "in.bin", "0x10"}, "A start offset needs a length.\n", true, "fw"},
      {{"sv", "in.sav", "0", "16", "more"}, "Unexpected argument more after the length.\n", true, "sv"},
      {{"fv", "--erase", "in.bin"}, "Option --erase applies to fw only.\n", true, "fv"},
      {{"fr", "-", "--trim"}, "Option --trim needs a file: a pipe cannot be cut afterwards.\n", true, "fr"},
      {{"fr", "out.bin", "0x100", "16k", "--trim"}, "Option --trim needs a read from offset 0.\n", true, "fr"},
      {{"sr", "out.bin", "--trim"}, "Option --trim applies to fr only.\n", true, "sr"},
      {{"fw", "in.bin", "0x100", "16k", "--fix-header"},
       "Option --fix-header needs a write that starts at 0 and covers the header (0xC0 bytes).\n", true, "fw"},
      {{"fw", "in.bin", "0", "0xBF", "--fix-header"},
       "Option --fix-header needs a write that starts at 0 and covers the header (0xC0 bytes).\n", true, "fw"},
      {{"fa", "in.bin", "--fix-header"}, "Option --fix-header applies to fw only.\n", true, "fa"},
      {{"sw", "s.sav", "--report"},
       "Option --report needs FILE here: only fr DIR/ and sr DIR/ name the report after their dump.\n", true, "sw"},
      {{"fe", "--report", "--json"},
       "Option --report needs FILE here: only fr DIR/ and sr DIR/ name the report after their dump.\n", true, "fe"},
      {{"sr", "out.bin", "4k", "1m"}, "Bad number 4k.\n", true, "sr"},
      {{"fr", "out.bin", "0x80000000", "16"}, "Bad start_offset 0x80000000: it must lie between 0 and 0x7FFFFFFF.\n",
       false, "fr"},
      {{"fa", "in.bin", "0", "-3"}, "Bad length 0xFFFFFFFD: it must lie between 0 and 0x7FFFFFFF.\n", false, "fa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Argv argv(c.args);
    const CommandLine line = argv.parse();
    EXPECT_EQ(line.failure, RunFailure::usage);
    EXPECT_EQ(line.message, c.message);
    EXPECT_EQ(line.usage_text, c.usage_text);
    EXPECT_EQ(or_null(line.command), or_null(c.command));
  }
}

// --help, --version and --json are read wherever they stand before "--",
// also after an option that cannot be taken, so the caller can show the
// help, or write the report of the usage error.
TEST(ParseCommandLine, HelpVersionAndJsonCountAfterAProblem) {
  struct Case {
    std::vector<std::string> args;
    bool help, version, json;
  };
  const Case cases[] = {
      {{"--bogus", "--help"}, true, false, false},
      {{"fr", "x.bin", "--bogus", "--json"}, false, false, true},
      {{"--timeout", "soon", "game.gba", "--version", "-h"}, true, true, false},
      {{"fr", "--", "--help", "--json"}, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Argv argv(c.args);
    const CommandLine line = argv.parse();
    EXPECT_EQ(line.options.help, c.help);
    EXPECT_EQ(line.options.version, c.version);
    EXPECT_EQ(line.options.json, c.json);
  }
}

}  // namespace
