// The real binary: command-line errors, files and settings refused before
// the cable, a missing cable, --help and --version.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "cartridge_bench.h"
#include "ordinary_user.h"
#include "temp_dir.h"
#include "tool_process.h"
#include "workspace.h"

namespace {

const std::string BANNER = "*********** TARROW USB CONSOLE TOOL Ver 3.54 + RTC ************\n";
const std::string& USAGE = USAGE_TEXT;
const std::string NO_CABLE = "Error can't found Tarrow USB !!.\n";

TEST(CommandLine, UsageErrors) {
  Workspace work;
  TempDir& dir = work.dir;
  write_file_bytes(dir.file("game.gba"), {1});
  struct Case {
    std::vector<std::string> args;
    std::string before_usage;
  };
  const Case cases[] = {
      {{}, ""},
      {{"game.gba", "5"}, "Unexpected argument 5: a program file takes no argument.\n"},
      {{"frr", "d.bin"}, "frr is neither a command word nor a program file that exists; the nearest command word is "
                         "fr.\n"},
      // Named, not opened: the loader files are not needed to say so.
      {{"fr"}, "Can't open (null) file.\nfr needs a file name.\n"},
      {{"SW"}, "Can't open (null) file.\nsw needs a file name.\n"},
      {{"demo.gba"}, "Can't open DEMO.GBA file.\n"},
      {{"rtc"}, "Can't open rtcset.gba file.\n"},
      {{"Rtc", "my.gba", "extra"}, "Can't open my.gba file.\n"},
      {{"."}, "Can't open . file.\n"},  // a directory is no program
      // The program modes' options, anywhere else, or with values they cannot take.
      {{"fr", "out.bin", "--root", "."}, "Option --root applies to the program modes only.\n"},
      {{"--read-only", "fe"}, "Option --read-only applies to the program modes only.\n"},
      {{"doctor", "--timeout=5"}, "Option --timeout applies to the commands that use the cable only.\n"},
      {{"--timeout", "0", "game.gba"}, "Bad value 0 for option --timeout.\n"},
      {{"--timeout", "soon", "game.gba"}, "Bad value soon for option --timeout.\n"},
      {{"--timeout", "1000001", "game.gba"}, "Bad value 1000001 for option --timeout.\n"},
      {{"--root=", "game.gba"}, "Bad value  for option --root.\n"},
      // The cartridge commands' options with a program, before its file is looked for.
      {{"game.gba", "--erase"}, "Option --erase applies to fw only.\n"},
      {{"demo.gba", "--no-verify"}, "Option --no-verify applies to fw, fa and sw only.\n"},
      {{"rtc", "--erase"}, "Option --erase applies to fw only.\n"},
      {{"--dat", "db.xml", "rtc", "clock.gba"}, "Option --dat applies to fr only.\n"},
      // And with the cartridge commands they do not belong to.
      {{"sr", "out.bin", "--no-verify"}, "Option --no-verify applies to fw, fa and sw only.\n"},
      {{"fw", "game.gba", "--dat=db.xml"}, "Option --dat applies to fr only.\n"},
      {{"info", "--erase"}, "Option --erase applies to fw only.\n"},
  };
  for (const Case& c : cases) {
    ProcessResult result = run_wrenlo(c.args, work.options());
    EXPECT_EQ(result.out, BANNER + c.before_usage + USAGE) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.exit_status, 255) << ::testing::PrintToString(c.args);
  }
}

TEST(CommandLine, CartridgeCommandFailuresBeforeTheCable) {
  struct Case {
    std::vector<std::string> args;
    bool loaders;
    std::string message;
  };
  const Case cases[] = {
      {{"fr", "out.bin"}, false, "Can't open fwlib.bin file.\n"},
      {{"fe"}, false, "Can't open fwlib.bin file.\n"},
      {{"fw", "missing.bin"}, true, "Can't open missing.bin file.\n"},
      {{"fa", "."}, true, "Can't open . file.\n"},
      {{"fr", "no/such/dir/out.bin"}, true, "Can't open no/such/dir/out.bin file.\n"},
      {{"fr", "out.bin", "0x80000000", "16"}, true, "Bad start_offset 0x80000000: it must lie between 0 and 0x7FFFFFFF.\n"},
      {{"sr", "out.bin", "0", "-2"}, true, "Bad length 0xFFFFFFFE: it must lie between 0 and 0x7FFFFFFF.\n"},
      // A number that cannot be used is said before any file is looked at.
      {{"fw", "missing.bin", "0x80000000", "16"}, false, "Bad start_offset 0x80000000: it must lie between 0 and 0x7FFFFFFF.\n"},
      {{"fr", "no/such/dir/out.bin", "0", "-2"}, true, "Bad length 0xFFFFFFFE: it must lie between 0 and 0x7FFFFFFF.\n"},
  };
  for (const Case& c : cases) {
    Workspace work;
    if (c.loaders) work.make_loader_files();
    ProcessResult result = run_wrenlo(c.args, work.options());
    EXPECT_EQ(result.out, BANNER + c.message) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.exit_status, 255) << ::testing::PrintToString(c.args);
    // Nothing was created: no output file, no temporary file.
    std::vector<std::string> left = list_directory(work.dir.path());
    std::erase(left, "root");
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(c.args) << ::testing::PrintToString(left);
  }
}

// An existing output file stays as it was when the run fails before the
// read: no cable, or a file the user may not write (mode 0444, in a folder
// the user may write, so only the file's own mode stands in the way). The
// user is an ordinary one: as root, the tool runs as nobody, who owns the
// folder, the file and the loader files.
TEST(CommandLine, NoCableLeavesAnExistingOutputFileAlone) {
  if (const std::string why = ordinary_user_unavailable(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* command;
    mode_t mode;
    std::string message;
    std::string err;  // the first line on standard error, up to its end or to the socket's path
  };
  const Case cases[] = {{"fr", 0644, NO_CABLE, "wrenlo: the virtual cable WRENLO_CABLE="},
                        {"sr", 0644, NO_CABLE, "wrenlo: the virtual cable WRENLO_CABLE="},
                        {"fr", 0444, "Can't open dump.bin file.\n", "wrenlo: can't open dump.bin: Permission denied\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " over a file of mode " + std::to_string(c.mode));
    Workspace work;
    work.make_loader_files();
    write_file_bytes(work.dir.file("dump.bin"), {9, 8, 7});
    ASSERT_EQ(chmod(work.dir.file("dump.bin").c_str(), c.mode), 0);
    ASSERT_TRUE(hand_over(work.dir.path()));
    ProcessResult result = run_as_ordinary_user(wrenlo_binary(), {c.command, "dump.bin"}, work.options());
    EXPECT_EQ(result.out, BANNER + c.message);
    EXPECT_EQ(result.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_EQ(read_file_bytes(work.dir.file("dump.bin")), (std::vector<unsigned char>{9, 8, 7}));
    EXPECT_EQ(list_directory(work.dir.path()), (std::vector<std::string>{"dump.bin", "root"}));
  }
}

// Without WRENLO_ROOT the loader files are looked for under XDG_DATA_HOME
// when it is absolute (a relative one is ignored, as the XDG rules say), else
// under ~/.local/share: a run that finds them goes on to the cable.
TEST(CommandLine, LoaderFolderWithoutWrenloRoot) {
  struct Case {
    const char* what;
    std::string xdg_data_home;  // "" : unset; "@" stands for the test's directory
    const char* loaders_in;     // where the test puts the loader files, below its directory
    bool found;
  };
  const Case cases[] = {
      {"absolute XDG_DATA_HOME", "@/data", "data/wrenlo", true},
      {"absolute XDG_DATA_HOME without the files, though HOME has them", "@/data", "home/.local/share/wrenlo", false},
      {"relative XDG_DATA_HOME is ignored", "data", "home/.local/share/wrenlo", true},
      {"relative XDG_DATA_HOME is not used", "data", "data/wrenlo", false},
      {"no XDG_DATA_HOME", "", "home/.local/share/wrenlo", true},
  };
  for (const Case& c : cases) {
    Workspace work;
    const std::string base = work.dir.path();
    for (const char* half : {"wramloader", "fwbulib_hs"}) {
      const std::string folder = base + "/" + c.loaders_in + "/agb/devkitadv/" + half;
      make_dirs(folder);
      write_file_bytes(folder + "/fwlib.bin", {1, 2, 3});
    }
    ProcessOptions options = work.options();
    std::erase_if(options.environment, [](const auto& item) { return item.first == "WRENLO_ROOT"; });
    options.unset_environment = {"WRENLO_ROOT", "XDG_DATA_HOME"};
    options.environment.push_back({"HOME", base + "/home"});
    if (!c.xdg_data_home.empty()) {
      std::string value = c.xdg_data_home;
      if (value[0] == '@') value = base + value.substr(1);
      options.environment.push_back({"XDG_DATA_HOME", value});
    }
    ProcessResult result = run_wrenlo({"fe"}, options);
    EXPECT_EQ(result.out, BANNER + (c.found ? NO_CABLE : "Can't open fwlib.bin file.\n")) << c.what;
  }
}

TEST(CommandLine, NoCableForAProgram) {
  Workspace work;
  write_file_bytes(work.dir.file("GAME.GBA"), {1, 2, 3, 4});
  ProcessResult result = run_wrenlo({"game.gba"}, work.options());
  EXPECT_EQ(result.out, BANNER + NO_CABLE);
  EXPECT_EQ(result.exit_status, 255);
}

// A command line that would be misread is refused with the usage text
// before any file is touched or the cable is looked for; the forms that
// mean what they say go on to look for the cable.
TEST(CommandLine, WhatWouldBeMisreadIsRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string before_usage;  // empty: the run went on to the (missing) cable
  };
  const Case cases[] = {
      {{"fw", "five.bin", "0x101"}, "A start offset needs a length.\n"},
      {{"sr", "out.bin", "16"}, "A start offset needs a length.\n"},
      {{"fr", "out.bin", "0", "16", "x"}, "Unexpected argument x after the length.\n"},
      {{"fr", "out.bin", "abc", "16"}, "Bad number abc.\n"},
      {{"fr", "out.bin", "0", "1.5m"}, "Bad number 1.5m.\n"},
      {{"sw", "five.bin", "0", "12q"}, "Bad number 12q.\n"},
      {{"fw", "five.bin", "99999999999", "16"}, "Bad number 99999999999.\n"},
      {{"fr", "out.bin", "0", "4096m"}, "Bad number 4096m.\n"},
      {{"sr", "out.bin", "4k", "1m"}, "Bad number 4k.\n"},  // the start takes no multiplier
      {{"fa", "five.bin", "0", "x"}, "Bad number x.\n"},
      // Before the cable and before any file is opened or created.
      {{"fe", "five.bin"}, "Unexpected argument five.bin: fe takes no argument.\n"},
      {{"fa", "five.bin", "xyz", "0x800"}, "Bad number xyz.\n"},
      {{"fa", "five.bin", "0x800"}, "A start offset needs a length.\n"},
      {{"fr", "", "0", "16"}, "The file name is empty.\n"},
      {{"fw", ""}, "The file name is empty.\n"},
      {{""}, "The file name is empty.\n"},  // no program either
      {{"rtc", ""}, "The file name is empty.\n"},
      {{"--bogus", "fr", "out.bin"}, "Unknown option --bogus.\n"},
      {{"fr", "out.bin", "--no-verify=1"}, "Option --no-verify takes no value.\n"},
      {{"fr", "out.bin", "--erase"}, "Option --erase applies to fw only.\n"},
      // Meant as typed: on to the cable.
      {{"fw", "five.bin", "0X10", "4KB"}, ""},
      {{"fw", "five.bin", "0x10", "0x10K"}, ""},
      {{"fa", "five.bin", "0", "16"}, ""},
      {{"fw", "--no-verify", "five.bin", "0", "16"}, ""},
      {{"fr", "--", "--x"}, ""},  // a file named --x
  };
  for (const Case& c : cases) {
    Workspace work;
    work.make_loader_files();
    write_file_bytes(work.dir.file("five.bin"), {1, 2, 3, 4, 5});
    ProcessResult result = run_wrenlo(c.args, work.options());
    EXPECT_EQ(result.out, BANNER + (c.before_usage.empty() ? NO_CABLE : c.before_usage + USAGE))
        << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.exit_status, 255) << ::testing::PrintToString(c.args);
    std::vector<std::string> left = list_directory(work.dir.path());
    EXPECT_EQ(left, (std::vector<std::string>{"five.bin", "root"})) << ::testing::PrintToString(c.args);
  }
}

// Where a file or the cable cannot be reached, the tool's message stays on
// standard output and one line on standard error says which path was tried
// and why.
TEST(CommandLine, WhatCouldNotBeOpenedIsNamedOnStandardError) {
  struct Case {
    std::vector<std::string> args;
    bool loaders;
    std::string out;  // after the banner
    std::string err;
  };
  const Case cases[] = {
      {{"fw", "missing.bin"}, true, "Can't open missing.bin file.\n",
       "wrenlo: can't open missing.bin: No such file or directory\n"},
      {{"demo.gba"}, true, "Can't open DEMO.GBA file.\n" + USAGE,
       "wrenlo: can't open demo.gba: No such file or directory\n"},
      {{"doctr"}, true, "Can't open DOCTR file.\n" + USAGE,
       "wrenlo: can't open doctr: No such file or directory\n"
       "wrenlo: doctr is no command word either; the nearest command word is doctor\n"},
      {{"fr", "out.bin"}, false, "Can't open fwlib.bin file.\n", "wrenlo: can't open the loader file "},
      {{"fr", "out.bin"}, true, NO_CABLE, "wrenlo: the virtual cable WRENLO_CABLE="},
      {{"fr"}, false, "Can't open (null) file.\nfr needs a file name.\n" + USAGE, "wrenlo: fr needs a file name\n"},
  };
  for (const Case& c : cases) {
    Workspace work;
    if (c.loaders) work.make_loader_files();
    ProcessResult result = run_wrenlo(c.args, work.options());
    EXPECT_EQ(result.out, BANNER + c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.err.substr(0, c.err.size()), c.err) << ::testing::PrintToString(c.args);
    // A cable not found adds the line that points at the doctor; a loader
    // file that is not there points at it in its line; a program file that
    // is not there says the nearest command word.
    const bool no_cable = c.out == NO_CABLE;
    const bool no_loader = !c.loaders && c.args.size() > 1;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), no_cable || c.args[0] == "doctr" ? 2 : 1)
        << result.err;
    if (no_cable) {
      EXPECT_TRUE(result.err.ends_with("\n" + DOCTOR_HINT_LINE)) << result.err;
    }
    if (no_loader) {
      EXPECT_TRUE(result.err.ends_with("; run 'wrenlo doctor' to see which loader file goes where\n")) << result.err;
    }
    EXPECT_EQ(result.exit_status, 255);
  }
  // The paths themselves: the loader file under WRENLO_ROOT, the socket.
  Workspace work;
  ProcessResult loader = run_wrenlo({"fe"}, work.options());
  EXPECT_NE(loader.err.find(work.dir.file("root/agb/devkitadv/wramloader/fwlib.bin") + ": No such file or directory"),
            std::string::npos)
      << loader.err;
  work.make_loader_files();
  ProcessResult cable = run_wrenlo({"fe"}, work.options());
  EXPECT_NE(cable.err.find(work.dir.file("no-such-socket") + " cannot be reached: No such file or directory"),
            std::string::npos)
      << cable.err;
  // A socket path exactly as long as the address holds (108 bytes with its
  // terminating zero), and one byte longer: no cable either way, and nothing
  // written past the address (the sanitizer run watches).
  for (std::size_t length : {std::size_t{107}, std::size_t{108}}) {
    std::string path = work.dir.path() + "/";
    path.append(length - path.size(), 's');
    ProcessResult result = run_wrenlo({"fe"}, work.options(path));
    EXPECT_EQ(result.out, BANNER + NO_CABLE) << length;
    EXPECT_EQ(result.exit_status, 255) << length;
    EXPECT_NE(result.err.find(length == 107 ? "No such file or directory" : "File name too long"), std::string::npos)
        << result.err;
  }
}

TEST(CommandLine, HelpAndVersion) {
  TempDir dir;
  ProcessOptions options;
  options.working_directory = dir.path();
  // Asked for anywhere before "--": shown in place of whatever else the line
  // holds, a usage error or --json too.
  const std::vector<std::string> asked_for_help[] = {
      {"fr", "--help"}, {"fr", "-h"}, {"--bogus", "--help"}, {"fr", "out.bin", "0", "-2", "--json", "-h"},
      {"game.gba", "5", "--erase", "--help"}};
  for (const std::vector<std::string>& asked : asked_for_help) {
    SCOPED_TRACE(::testing::PrintToString(asked));
    ProcessResult help = run_wrenlo(asked, options);
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.err, "");
    const std::string usage_head = BANNER + "FLASH READ ------- wrenlo fr file_name [start_offset len(?? ??k ??m)]\n";
    EXPECT_EQ(help.out.substr(0, usage_head.size()), usage_head);
    EXPECT_EQ(help.out.find("\"status\""), std::string::npos) << "no report with the help";
    // A terminal of the classic width shows every line whole.
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    for (const char* part : {"RTC LOAD & GO ---- wrenlo rtc rtc_pgm_file\n", "wrenlo info [file_name]", "  wrenlo doctor ",
                                    "  --no-verify ", "  --erase ", "  --json ", "  --dat FILE ", "  --help ",
                                    "  --version ", "  WRENLO_CABLE ", "  WRENLO_USB ", "  WRENLO_ROOT ", "  WRENLO_DAT "})
      EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
  // After "--" it is a file name like any other: fr goes on to its loader files.
  ProcessOptions no_loader = options;
  no_loader.environment = {{"WRENLO_ROOT", dir.file("no-root")}};
  ProcessResult file_named_help = run_wrenlo({"fr", "--", "--help"}, no_loader);
  EXPECT_EQ(file_named_help.exit_status, 255);
  EXPECT_EQ(file_named_help.out, BANNER + "Can't open fwlib.bin file.\n");

  ProcessResult after_a_problem = run_wrenlo({"--timeout", "0", "--version"}, options);
  EXPECT_EQ(after_a_problem.exit_status, 0);
  EXPECT_EQ(after_a_problem.out.substr(0, BANNER.size() + 7), BANNER + "wrenlo ");
  ProcessResult version = run_wrenlo({"--version"}, options);
  EXPECT_EQ(version.exit_status, 0);
  for (const std::string& part : {BANNER + "wrenlo " + WRENLO_EXPECTED_VERSION + "\n", std::string("\nlibusb "),
                                  std::string("\nlibgcrypt 1."), std::string("\nexpat 2."),
                                  std::string("\nnlohmann-json 3.")})
    EXPECT_NE(version.out.find(part), std::string::npos) << part << version.out;
}

}  // namespace
