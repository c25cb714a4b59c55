// The program modes end to end: the real wrenlo binary uploads a program to
// the simulator, whose target script then makes requests of the host. The
// checks are the exact standard output, the exit status, the files the
// requests touched, the replies the simulator recorded and the image it took.
//
// The host service loop never ends by itself: a script either ends with
// "end close" (the cable goes away, so the tool ends with the link-failure
// message and status 255) or the test stops the tool with a signal.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "script_results.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "tool_process.h"

namespace {

using Bytes = std::vector<unsigned char>;

const std::string BANNER = "*********** TARROW USB CONSOLE TOOL Ver 3.54 + RTC ************\n";
const std::string LINK_FAILED = "\nError the link to the cable failed; the operation did not complete.\n";

// The simulator closes the connection at the first host frame after the
// script's end, so a script ends with a request whose loss does not matter.
const std::string CLOSE_AFTERWARDS = "idle\nend close\n";

// One program-mode run: a working directory for the tool, a target script,
// and the simulator playing it.
class ProgramRun {
 public:
  explicit ProgramRun(const std::string& script, std::vector<std::string> sim_options = {}) {
    make_dirs(work_dir());
    std::ofstream(dir_.file("script.txt"), std::ios::binary) << script;
    sim_options.insert(sim_options.end(), {"--once", "--script", dir_.file("script.txt"), "--results",
                                           dir_.file("results.txt"), "--image-out", dir_.file("uploaded.bin")});
    sim_ = std::make_unique<SimProcess>(sim_options);
  }

  bool started() const { return sim_->started(); }
  std::string sim_errors() const { return sim_->error_output(); }
  int sim_exit() { return sim_->wait_exit(); }

  std::string work_dir() const { return dir_.file("work"); }
  std::string work_file(const std::string& name) const { return work_dir() + "/" + name; }
  std::string uploaded_path() const { return dir_.file("uploaded.bin"); }

  ProcessOptions options() const {
    ProcessOptions result;
    result.working_directory = work_dir();
    result.environment = {{"WRENLO_CABLE", sim_->socket_path()}, {"WRENLO_ROOT", dir_.file("root")}};
    return result;
  }

  ProcessResult run(const std::vector<std::string>& args) { return run_wrenlo(args, options()); }

  // The replies the simulator recorded, one line per request, with each
  // descriptor an open returned written as @N (the Nth open of the run), so
  // the lines do not depend on the host's descriptor numbering.
  std::vector<std::string> results() const { return normalized_results(dir_.file("results.txt")); }
  // The host's own numbers for the opens, in order (-1: a failed open).
  std::vector<long> opened_descriptors() const { return ::opened_descriptors(dir_.file("results.txt")); }

 private:
  TempDir dir_;
  std::unique_ptr<SimProcess> sim_;
};

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string hex_of(const Bytes& bytes) {
  std::string text;
  char item[3];
  for (unsigned char byte : bytes) {
    std::snprintf(item, sizeof item, "%02x", byte);
    text += item;
  }
  return text;
}

// The simulator's write pattern for count=N: byte i is i & 0xFF.
Bytes write_pattern(std::size_t length) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(i);
  return bytes;
}

TEST(ProgramModes, FileRequestsAndTheirReplies) {
  ProgramRun run(
      "print \"serving\\n\"\n"
      "open \"made.txt\" mode=0x602\n"          // 1: write only, create, truncate
      "write fd=@1 \"0123456789\"\n"
      "close fd=@1\n"
      "open \"missing.txt\" mode=0x2\n"         // 2: no create: fails
      "open \"missing.txt\" mode=0x402\n"       // 3: truncate without create: fails
      "open \"made.txt\" mode=0x102\n"          // 4: write only, append
      "seek fd=@4 offset=0 origin=0\n"
      "write fd=@4 \"AB\"\n"                    // still goes to the end
      "close fd=@4\n"
      "open \"made.txt\" mode=0xFFFFF801\n"     // 5: read only; bits past 10 ignored
      "write fd=@5 \"zz\"\n"                    // refused by the file, not reported
      "read fd=@5 count=4\n"
      "seek fd=@5 offset=2 origin=1\n"
      "read fd=@5 count=3\n"
      "seek fd=@5 offset=-4 origin=2\n"
      "read fd=@5 count=100\n"
      "read fd=@5 count=100\n"                  // end of file
      "seek fd=@5 offset=0 origin=3\n"          // no such origin
      "seek fd=@5 offset=-1 origin=0\n"         // before the start
      "close fd=@5\n"
      "read fd=@5 count=4\n"                    // closed descriptor
      "seek fd=@5 offset=0 origin=0\n"
      "close fd=1000\n"
      "read fd=1000 count=4\n"
      "open \"kept.txt\" mode=0x400\n"          // 6: read and write, emptied
      "close fd=@6\n"
      "open \"other.txt\" mode=0x203\n"         // 7: create, but it exists: unchanged
      "read fd=@7 count=8\n"
      "close fd=@7\n"
      "open \"sub/slash.txt\" mode=0x602\n"     // 8
      "write fd=@8 \"s\"\n"
      "close fd=@8\n"
      "open \"sub\\\\back.txt\" mode=0x602\n"   // 9: a backslash is a separator too
      "write fd=@9 \"b\"\n"
      "close fd=@9\n"
      "word 0x12345678\n"                       // unknown code: dropped
      "idle\n"
      "wait 2\n"
      "print \"done\\n\"\n" +
      CLOSE_AFTERWARDS);
  ASSERT_TRUE(run.started()) << run.sim_errors();
  write_file_bytes(run.work_file("PROG.GBA"), text_bytes("program"));
  write_file_bytes(run.work_file("kept.txt"), text_bytes("old content"));
  write_file_bytes(run.work_file("other.txt"), text_bytes("unchanged"));
  make_dirs(run.work_file("sub"));

  ProcessResult result = run.run({"prog.gba"});
  EXPECT_EQ(result.out, BANNER + "serving\ndone\n" + LINK_FAILED);
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_EQ(run.sim_exit(), 0) << run.sim_errors();

  EXPECT_EQ(run.results(), (std::vector<std::string>{
                               "start connection=1",
                               "print words=3",
                               "open index=1 mode=0x602 fd=@1",
                               "write fd=@1 count=10",
                               "close fd=@1",
                               "open index=2 mode=0x2 fd=-1",
                               "open index=3 mode=0x402 fd=-1",
                               "open index=4 mode=0x102 fd=@4",
                               "seek fd=@4 offset=0 origin=0 pos=0",
                               "write fd=@4 count=2",
                               "close fd=@4",
                               "open index=5 mode=0xFFFFF801 fd=@5",
                               "write fd=@5 count=2",
                               "read fd=@5 count=4 n=4 data=30313233",
                               "seek fd=@5 offset=2 origin=1 pos=6",
                               "read fd=@5 count=3 n=3 data=363738",
                               "seek fd=@5 offset=-4 origin=2 pos=8",
                               "read fd=@5 count=100 n=4 data=38394142",
                               "read fd=@5 count=100 n=0 data=",
                               "seek fd=@5 offset=0 origin=3 pos=-1",
                               "seek fd=@5 offset=-1 origin=0 pos=-1",
                               "close fd=@5",
                               "read fd=@5 count=4 n=-1 data=",
                               "seek fd=@5 offset=0 origin=0 pos=-1",
                               "close fd=1000",
                               "read fd=1000 count=4 n=-1 data=",
                               "open index=6 mode=0x400 fd=@6",
                               "close fd=@6",
                               "open index=7 mode=0x203 fd=@7",
                               "read fd=@7 count=8 n=8 data=756e6368616e6765",
                               "close fd=@7",
                               "open index=8 mode=0x602 fd=@8",
                               "write fd=@8 count=1",
                               "close fd=@8",
                               "open index=9 mode=0x602 fd=@9",
                               "write fd=@9 count=1",
                               "close fd=@9",
                               "word value=0x12345678",
                               "idle",
                               "print words=2",
                               "idle",
                               "end",
                           }));

  EXPECT_EQ(read_file_bytes(run.work_file("made.txt")), text_bytes("0123456789AB"));
  EXPECT_FALSE(file_exists(run.work_file("missing.txt")));
  EXPECT_EQ(read_file_bytes(run.work_file("kept.txt")), Bytes{});
  EXPECT_EQ(read_file_bytes(run.work_file("other.txt")), text_bytes("unchanged"));
  EXPECT_EQ(read_file_bytes(run.work_file("sub/slash.txt")), text_bytes("s"));
  EXPECT_EQ(read_file_bytes(run.work_file("sub/back.txt")), text_bytes("b"));
  EXPECT_EQ(list_directory(run.work_dir()),
            (std::vector<std::string>{"PROG.GBA", "kept.txt", "made.txt", "other.txt", "sub"}));
  struct stat info {};
  ASSERT_EQ(stat(run.work_file("made.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);  // owner read and write, not read-only
}

TEST(ProgramModes, TextIsShownAsSentAndNeverPastItsArea) {
  std::string digits;
  for (int i = 0; i < 30; ++i) digits += "0123456789";  // 300 bytes
  ProgramRun run(
      "print \"" + digits + "\"\n"                 // longer than the 256-byte area
      "print words=2 \"ABCDEFGH\"\n"               // no zero byte
      "print words=1 \"WXYZ\"\n"                   // shorter: nothing of the last text shows
      "print \"ab\\0cd\\n\"\n"                     // up to the zero byte
      "print \"y\"*300000\n"                       // more words than one transfer carries
      "write fd=1 \"|written to fd 1|\"\n"         // the host's own standard output
      "print \"\\n\"\n" +
      CLOSE_AFTERWARDS);
  ASSERT_TRUE(run.started()) << run.sim_errors();
  write_file_bytes(run.work_file("TEXT.GBA"), text_bytes("program"));

  ProcessResult result = run.run({"text.gba"});
  EXPECT_EQ(result.out, BANNER + digits.substr(0, 256) + "ABCDEFGH" + "WXYZ" + "ab" + std::string(256, 'y') +
                            "|written to fd 1|\n" + LINK_FAILED);
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_EQ(run.sim_exit(), 0) << run.sim_errors();
  EXPECT_EQ(run.results(), (std::vector<std::string>{
                               "start connection=1", "print words=76", "print words=2", "print words=1",
                               "print words=2", "print words=75001", "write fd=1 count=17",
                               "print words=1", "idle", "end",
                           }));
}

TEST(ProgramModes, LargeWriteAndRead) {
  ProgramRun run(
      "open \"big.bin\" mode=0x603\n"
      "write fd=@1 count=300001\n"                 // more than one transfer: taken in pieces
      "seek fd=@1 offset=0 origin=0\n"
      "read fd=@1 count=300001\n"                  // served as one transfer's worth
      "read fd=@1 count=16m\n"                     // the rest
      "close fd=@1\n" +
      CLOSE_AFTERWARDS);
  ASSERT_TRUE(run.started()) << run.sim_errors();
  write_file_bytes(run.work_file("BIG.GBA"), text_bytes("program"));

  ProcessResult result = run.run({"big.gba"});
  EXPECT_EQ(result.out, BANNER + LINK_FAILED);
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_EQ(run.sim_exit(), 0) << run.sim_errors();

  const Bytes data = write_pattern(300001);
  EXPECT_EQ(read_file_bytes(run.work_file("big.bin")), data);
  EXPECT_EQ(run.results(),
            (std::vector<std::string>{
                "start connection=1",
                "open index=1 mode=0x603 fd=@1",
                "write fd=@1 count=300001",
                "seek fd=@1 offset=0 origin=0 pos=0",
                "read fd=@1 count=300001 n=262140 data=" + hex_of(Bytes(data.begin(), data.begin() + 262140)),
                "read fd=@1 count=16777216 n=37861 data=" + hex_of(Bytes(data.begin() + 262140, data.end())),
                "close fd=@1",
                "idle",
                "end",
            }));
}

TEST(ProgramModes, ServesUntilStoppedFromOutside) {
  // The script ends without closing: the target makes no more requests and
  // the host keeps polling until it is stopped.
  ProgramRun run("wait 3\nprint \"first\\n\"\nwait 5\nprint \"second\\n\"\n");
  ASSERT_TRUE(run.started()) << run.sim_errors();
  write_file_bytes(run.work_file("LOOP.GBA"), text_bytes("program"));

  RunningProcess tool(wrenlo_binary(), {"loop.gba"}, run.options());
  // Shown while the tool still runs: each text is flushed as it arrives.
  ASSERT_TRUE(tool.wait_for_output("second\n")) << run.sim_errors();
  // The poll between two requests is a safe point: the run stops there.
  ProcessResult result = tool.stop(SIGTERM);
  EXPECT_EQ(result.out,
            BANNER + "first\nsecond\nInterrupted: the program is no longer served; the files it opened are closed.\n");
  EXPECT_EQ(result.signal_number, SIGTERM);
  EXPECT_EQ(run.results(), (std::vector<std::string>{"start connection=1", "print words=2", "print words=2", "end"}));
}

// The program file is the one named as typed; only when there is none is
// the upper-cased name tried (a file system that ignores case finds both).
TEST(ProgramModes, ProgramIsTheFileNamedAsTyped) {
  for (bool typed_exists : {true, false}) {
    ProgramRun run(CLOSE_AFTERWARDS);
    ASSERT_TRUE(run.started()) << run.sim_errors();
    if (typed_exists) write_file_bytes(run.work_file("hello.gba"), text_bytes("as typed"));
    write_file_bytes(run.work_file("HELLO.GBA"), text_bytes("upper-cased"));
    ProcessResult result = run.run({"hello.gba"});
    EXPECT_EQ(result.out, BANNER + LINK_FAILED);
    EXPECT_EQ(run.sim_exit(), 0) << run.sim_errors();
    EXPECT_EQ(read_file_bytes(run.uploaded_path()), text_bytes(typed_exists ? "as typed" : "upper-cased"));
  }
}

// The date and time on the stamp line, as the twelve bytes they stand for.
Bytes stamp_from_line(const std::string& line) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (std::sscanf(line.c_str(), "%4d/%2d/%2d %2d:%2d:%2d", &year, &month, &day, &hour, &minute, &second) != 6) return {};
  using namespace std::chrono;
  const unsigned weekday_number = weekday{sys_days{std::chrono::year{year} / month / day}}.c_encoding();
  return {'R', 'T', 'C', 'D', static_cast<unsigned char>(year % 100), static_cast<unsigned char>(month),
          static_cast<unsigned char>(day), static_cast<unsigned char>(weekday_number),
          static_cast<unsigned char>(hour), static_cast<unsigned char>(minute), static_cast<unsigned char>(second), 0};
}

TEST(ProgramModes, ClockProgramCarriesThePrintedStamp) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string file;
  };
  const Case cases[] = {
      {"named clock program", {"rtc", "clock.gba"}, "clock.gba"},
      {"default clock program", {"RTC"}, "rtcset.gba"},
  };
  Bytes image(0x200);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>(0x40 + i % 50);
  const std::regex stamp_line(R"(^(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}) \n)");

  for (const Case& c : cases) {
    ProgramRun run("print \"set\\n\"\n" + CLOSE_AFTERWARDS);
    ASSERT_TRUE(run.started()) << run.sim_errors();
    write_file_bytes(run.work_file(c.file), image);

    ProcessResult result = run.run(c.args);
    EXPECT_EQ(result.exit_status, 255) << c.what;
    EXPECT_EQ(run.sim_exit(), 0) << c.what << run.sim_errors();
    ASSERT_EQ(result.out.rfind(BANNER, 0), 0u) << c.what;
    const std::string after_banner = result.out.substr(BANNER.size());
    std::smatch match;
    ASSERT_TRUE(std::regex_search(after_banner, match, stamp_line)) << c.what << ": " << result.out;
    EXPECT_EQ(after_banner.substr(match.length()), "set\n" + LINK_FAILED) << c.what;

    Bytes expected = image;
    const Bytes stamp = stamp_from_line(match[1]);
    ASSERT_EQ(stamp.size(), 12u) << c.what;
    std::copy(stamp.begin(), stamp.end(), expected.begin() + 0xA0);
    EXPECT_EQ(read_file_bytes(run.uploaded_path()), expected) << c.what;
    EXPECT_EQ(read_file_bytes(run.work_file(c.file)), image) << c.what << ": the file on disk is not changed";
  }
}

// With the loader resident nothing is uploaded, and the loader never makes
// a program's requests: the run says so and how to clear it, and ends at
// once (status 255, its own error word) instead of serving nothing for
// ever; the clock program shows no time, as none was stamped.
TEST(ProgramModes, ResidentLoaderEndsTheRun) {
  const std::string resident =
      "The program was not uploaded: the loader of an earlier cartridge command is resident on the handheld.\n"
      "Power-cycle the handheld to clear it, then run wrenlo again.\n";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"prog.gba"}, {"rtc", "clock.gba"},
                                                {"--json", "prog.gba"}}) {
    const bool json = args[0] == "--json";
    ProgramRun run("print \"served\\n\"\n" + CLOSE_AFTERWARDS, {"--loader-resident"});
    ASSERT_TRUE(run.started()) << run.sim_errors();
    write_file_bytes(run.work_file("prog.gba"), Bytes(0x100, 0x41));
    write_file_bytes(run.work_file("clock.gba"), Bytes(0x100, 0x42));
    ProcessResult result = run.run(args);
    EXPECT_EQ(json ? result.err : result.out, BANNER + resident) << args[0];
    EXPECT_EQ(result.exit_status, 255) << args[0];
    EXPECT_EQ(run.sim_exit(), 0) << run.sim_errors();
    EXPECT_FALSE(file_exists(run.uploaded_path())) << args[0];
    if (json) {
      const nlohmann::json report = nlohmann::json::parse(result.out);
      EXPECT_EQ(report["error"], "loader_resident");
      EXPECT_EQ(report["command"], "pgm");
      EXPECT_EQ(report["status"], 255);
    }
  }
}

// --root: every way out of the directory is refused with one line on
// standard error, and the file outside stays as it was; names beneath it,
// through links that stay beneath, work as before. The program's "/" and
// "\" both mean the host's separator, so Windows-style names are taken as
// such.
TEST(ProgramModes, RootConfinesEveryName) {
  TempDir elsewhere;
  const std::string secret = elsewhere.file("secret.txt");
  write_file_bytes(secret, text_bytes("keep"));
  ProgramRun run(
      "open \"" + secret + "\" mode=0x602\n"           // 1: absolute
      "open \"../secret.txt\" mode=0x602\n"            // 2
      "open \"sub/../../secret.txt\" mode=0x1\n"       // 3
      "open \"out/secret.txt\" mode=0x602\n"           // 4: box/out -> ..
      "open \"abs\" mode=0x602\n"                      // 5: box/abs -> the secret, by its absolute name
      "open \"..\\\\secret.txt\" mode=0x602\n"         // 6
      "open \"\\\\\\\\server\\\\share\\\\secret.txt\" mode=0x602\n"  // 7: //server/share/...
      "open \"C:\\\\secret.txt\" mode=0x602\n"         // 8: C:/secret.txt beneath the box: no such folder
      "open \"sub/deeper/log.txt\" mode=0x602\n"       // 9
      "write fd=@9 \"nested\"\n"
      "close fd=@9\n"
      "open \"in/../top.txt\" mode=0x602\n"            // 10: box/in -> sub, then up to the box
      "close fd=@10\n"
      "open \"in\\\\deeper\\\\log.txt\" mode=0x1\n"    // 11
      "read fd=@11 count=16\n"
      "close fd=@11\n"
      "print \"done\\n\"\n" +
      CLOSE_AFTERWARDS);
  ASSERT_TRUE(run.started()) << run.sim_errors();
  write_file_bytes(run.work_file("PROG.GBA"), text_bytes("program"));
  write_file_bytes(run.work_file("secret.txt"), text_bytes("keep"));
  make_dirs(run.work_file("box/sub/deeper"));
  ASSERT_EQ(symlink("..", run.work_file("box/out").c_str()), 0);
  ASSERT_EQ(symlink(secret.c_str(), run.work_file("box/abs").c_str()), 0);
  ASSERT_EQ(symlink("sub", run.work_file("box/in").c_str()), 0);

  ProcessResult result = run.run({"--root", "box", "prog.gba"});
  EXPECT_EQ(result.out, BANNER + "done\n" + LINK_FAILED);
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_EQ(result.err, "wrenlo: refused to open \"" + secret +
                            "\": an absolute name is outside --root box\n"
                            "wrenlo: refused to open \"../secret.txt\": \"..\" leads above --root box\n"
                            "wrenlo: refused to open \"sub/../../secret.txt\": \"..\" leads above --root box\n"
                            "wrenlo: refused to open \"out/secret.txt\": a symbolic link leads out of --root box\n"
                            "wrenlo: refused to open \"abs\": a symbolic link leads out of --root box\n"
                            "wrenlo: refused to open \"..\\secret.txt\": \"..\" leads above --root box\n"
                            "wrenlo: refused to open \"\\\\server\\share\\secret.txt\": an absolute name is outside --root box\n"
                            "wrenlo: can't open \"C:\\secret.txt\": No such file or directory\n");
  EXPECT_EQ(run.sim_exit(), 0) << run.sim_errors();
  std::vector<std::string> results = run.results();
  ASSERT_EQ(results.size(), 20u) << ::testing::PrintToString(results);
  for (int i = 1; i <= 8; ++i) {
    EXPECT_EQ(results[static_cast<std::size_t>(i)], "open index=" + std::to_string(i) + " mode=" +
                                                        (i == 3 ? "0x1" : "0x602") + " fd=-1");
  }
  EXPECT_EQ(results[15], "read fd=@11 count=16 n=6 data=" + hex_of(text_bytes("nested")));
  EXPECT_EQ(read_file_bytes(run.work_file("secret.txt")), text_bytes("keep"));
  EXPECT_EQ(read_file_bytes(secret), text_bytes("keep"));
  EXPECT_EQ(list_directory(elsewhere.path()), std::vector<std::string>{"secret.txt"});
  EXPECT_EQ(read_file_bytes(run.work_file("box/sub/deeper/log.txt")), text_bytes("nested"));
  EXPECT_TRUE(file_exists(run.work_file("box/top.txt")));
  EXPECT_EQ(list_directory(run.work_dir()), (std::vector<std::string>{"PROG.GBA", "box", "secret.txt"}));
  EXPECT_EQ(list_directory(run.work_file("box")), (std::vector<std::string>{"abs", "in", "out", "sub", "top.txt"}));
}

// --read-only, alone or with --root: only opens that can neither create,
// truncate nor write get through.
TEST(ProgramModes, ReadOnlyRefusesEveryOpenThatCouldChangeAFile) {
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--read-only"}, std::vector<std::string>{"--root", ".", "--read-only"}}) {
    ProgramRun run(
        "open \"data.txt\" mode=0x1\n"     // 1: read only
        "read fd=@1 count=8\n"
        "close fd=@1\n"
        "open \"data.txt\" mode=0x602\n"   // 2
        "open \"data.txt\" mode=0x2\n"     // 3: write only, no create
        "open \"data.txt\" mode=0x3\n"     // 4: read and write
        "open \"data.txt\" mode=0x0\n"     // 5: read and write
        "open \"new.txt\" mode=0x201\n"    // 6: create, read only
        "open \"data.txt\" mode=0x401\n"   // 7: truncate, read only
        "open \"data.txt\" mode=0x101\n"   // 8: append without write access: nothing can be written
        "close fd=@8\n" +
        CLOSE_AFTERWARDS);
    ASSERT_TRUE(run.started()) << run.sim_errors();
    write_file_bytes(run.work_file("PROG.GBA"), text_bytes("program"));
    write_file_bytes(run.work_file("data.txt"), text_bytes("original"));
    std::vector<std::string> args = options;
    args.push_back("prog.gba");
    ProcessResult result = run.run(args);
    EXPECT_EQ(result.out, BANNER + LINK_FAILED);
    std::string refusals;
    for (const char* name : {"data.txt", "data.txt", "data.txt", "data.txt", "new.txt", "data.txt"}) {
      refusals += std::string("wrenlo: refused to open \"") + name + "\" for writing, creating or truncating: --read-only\n";
    }
    EXPECT_EQ(result.err, refusals) << options.size();
    EXPECT_EQ(run.sim_exit(), 0) << run.sim_errors();
    EXPECT_EQ(run.results(), (std::vector<std::string>{
                                 "start connection=1", "open index=1 mode=0x1 fd=@1",
                                 "read fd=@1 count=8 n=8 data=" + hex_of(text_bytes("original")), "close fd=@1",
                                 "open index=2 mode=0x602 fd=-1", "open index=3 mode=0x2 fd=-1",
                                 "open index=4 mode=0x3 fd=-1", "open index=5 mode=0x0 fd=-1",
                                 "open index=6 mode=0x201 fd=-1", "open index=7 mode=0x401 fd=-1",
                                 "open index=8 mode=0x101 fd=@8", "close fd=@8", "idle", "end"}))
        << options.size();
    EXPECT_EQ(read_file_bytes(run.work_file("data.txt")), text_bytes("original"));
    EXPECT_FALSE(file_exists(run.work_file("new.txt")));
  }
}

// Only the descriptors the program's own opens returned, and the console
// (0 to read, 1 and 2 to write), can be used. Whatever else it names,
// wrenlo's socket to the cable among them (3 to 10 cover it and the run's
// other descriptors), is refused with one line the first time, and the run
// goes on with the cable undisturbed.
TEST(ProgramModes, DescriptorsBelongToTheProgram) {
  std::string others;
  for (int fd = 3; fd <= 10; ++fd) {
    const std::string n = std::to_string(fd);
    others += "write fd=" + n + " \"injected\"\nread fd=" + n + " count=4\nseek fd=" + n +
              " offset=0 origin=0\nclose fd=" + n + "\n";
  }
  ProgramRun run(others +
                 "close fd=0\nclose fd=1\nclose fd=2\n"
                 "write fd=1 \"raw out\\n\"\n"
                 "write fd=2 \"raw err\\n\"\n"
                 "read fd=1 count=4\n"
                 "seek fd=2 offset=0 origin=0\n"
                 "write fd=0 \"x\"\n"
                 "read fd=0 count=8\n"              // standard input: /dev/null here
                 "open \"mine.txt\" mode=0x602\n"   // 1
                 "write fd=@1 \"mine\"\n"
                 "close fd=@1\n"
                 "write fd=@1 \"late\"\n"           // closed: no longer the program's
                 "close fd=@1\n"
                 "print \"still here\\n\"\n" +
                 CLOSE_AFTERWARDS);
  ASSERT_TRUE(run.started()) << run.sim_errors();
  write_file_bytes(run.work_file("PROG.GBA"), text_bytes("program"));

  ProcessResult result = run.run({"prog.gba"});
  EXPECT_EQ(result.out, BANNER + "raw out\nstill here\n" + LINK_FAILED);
  EXPECT_EQ(result.err,
            "wrenlo: refused the program's write on descriptor 3, which it did not open (later refusals are not shown)\n"
            "raw err\n");
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_EQ(run.sim_exit(), 0) << run.sim_errors();
  const std::vector<std::string> results = run.results();
  for (int fd = 3; fd <= 10; ++fd) {
    const std::string n = std::to_string(fd);
    EXPECT_NE(std::find(results.begin(), results.end(), "read fd=" + n + " count=4 n=-1 data="), results.end()) << n;
    EXPECT_NE(std::find(results.begin(), results.end(), "seek fd=" + n + " offset=0 origin=0 pos=-1"), results.end())
        << n;
  }
  for (const char* line : {"read fd=1 count=4 n=-1 data=", "seek fd=2 offset=0 origin=0 pos=-1",
                           "read fd=0 count=8 n=0 data=", "open index=1 mode=0x602 fd=@1"}) {
    EXPECT_NE(std::find(results.begin(), results.end(), line), results.end()) << line;
  }
  EXPECT_EQ(results.back(), "end");
  EXPECT_EQ(read_file_bytes(run.work_file("mine.txt")), text_bytes("mine"));
  EXPECT_EQ(list_directory(run.work_dir()), (std::vector<std::string>{"PROG.GBA", "mine.txt"}));
}

// A descriptor the program closed is no longer its own. Its place in the
// table is free again: after 257 opens and closes one more open succeeds.
// And a use of it is refused like that of any descriptor the program did
// not open: here the write is the run's first refusal, so its line shows,
// and no open comes between that could hand the number out again.
TEST(ProgramModes, ClosedDescriptorsAreNoLongerTheProgramsOwn) {
  std::string cycles;
  for (int open = 1; open <= 257; ++open) cycles += "open \"cycle.txt\" mode=0x602\nclose fd=@" + std::to_string(open) + "\n";
  struct Case {
    const char* what;
    std::string script;
    const char* file;
    std::string content;
    bool refused;  // the last open's descriptor is named as refused
  };
  const Case cases[] = {
      {"257 opens and closes, then one more", cycles + "open \"last.txt\" mode=0x602\nwrite fd=@258 \"last\"\n",
       "last.txt", "last", false},
      {"a write after the close",
       "open \"mine.txt\" mode=0x602\nwrite fd=@1 \"mine\"\nclose fd=@1\nwrite fd=@1 \"late\"\n", "mine.txt", "mine",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramRun run(c.script + CLOSE_AFTERWARDS);
    ASSERT_TRUE(run.started()) << run.sim_errors();
    write_file_bytes(run.work_file("PROG.GBA"), text_bytes("program"));
    ProcessResult result = run.run({"prog.gba"});
    EXPECT_EQ(result.out, BANNER + LINK_FAILED);
    EXPECT_EQ(run.sim_exit(), 0) << run.sim_errors();
    const std::vector<long> opened = run.opened_descriptors();
    ASSERT_FALSE(opened.empty());
    EXPECT_GE(opened.back(), 0) << "the last open failed";
    EXPECT_EQ(result.err, c.refused ? "wrenlo: refused the program's write on descriptor " +
                                          std::to_string(opened.back()) +
                                          ", which it did not open (later refusals are not shown)\n"
                                    : "");
    EXPECT_EQ(read_file_bytes(run.work_file(c.file)), text_bytes(c.content));
  }
}

// A name that does not end (no zero byte) within the 256-byte area, or
// within the words announced, gets -1: a cut name would open another file.
TEST(ProgramModes, NamesThatDoNotEndAreRefused) {
  ProgramRun run("open \"" + std::string(300, 'n') + "\" mode=0x602\n"   // 1: its zero byte at 300
                 "open \"ABCDEFGH\" mode=0x602 words=2\n"                 // 2: no zero byte
                 "open \"\" mode=0x602 words=0\n"                         // 3: no words at all
                 "open \"" + std::string(255, 'm') + "\" mode=0x602\n"    // 4: its zero byte is the area's last
                 "close fd=@4\n"
                 "open \"fits.txt\" mode=0x602\n"                         // 5
                 "close fd=@5\n" +
                 CLOSE_AFTERWARDS);
  ASSERT_TRUE(run.started()) << run.sim_errors();
  write_file_bytes(run.work_file("PROG.GBA"), text_bytes("program"));
  ProcessResult result = run.run({"prog.gba"});
  EXPECT_EQ(result.out, BANNER + LINK_FAILED);
  const std::string refused = "wrenlo: refused an open whose name does not end within ";
  EXPECT_EQ(result.err, refused + "the 256-byte name area\n" + refused + "the 2 words the program announced\n" + refused +
                            "the 0 words the program announced\n");
  EXPECT_EQ(run.sim_exit(), 0) << run.sim_errors();
  EXPECT_EQ(run.results(), (std::vector<std::string>{
                               "start connection=1", "open index=1 mode=0x602 fd=-1", "open index=2 mode=0x602 fd=-1",
                               "open index=3 mode=0x602 fd=-1", "open index=4 mode=0x602 fd=@4", "close fd=@4",
                               "open index=5 mode=0x602 fd=@5", "close fd=@5", "idle", "end"}));
  EXPECT_EQ(list_directory(run.work_dir()), (std::vector<std::string>{"PROG.GBA", "fits.txt", std::string(255, 'm')}));
}

// An open the system refuses gets -1 and the user is told why: the program
// only sees the -1. No folder is created for it.
TEST(ProgramModes, OpensTheSystemRefusesAreTold) {
  ProgramRun run("open \"nodir/log.txt\" mode=0x602\n"   // 1: a folder that does not exist
                 "open \"missing.txt\" mode=0x0\n" +      // 2: a file that does not exist, for reading
                 CLOSE_AFTERWARDS);
  ASSERT_TRUE(run.started()) << run.sim_errors();
  write_file_bytes(run.work_file("PROG.GBA"), text_bytes("program"));
  ProcessResult result = run.run({"prog.gba"});
  EXPECT_EQ(result.out, BANNER + LINK_FAILED);
  EXPECT_EQ(result.err, "wrenlo: can't open \"nodir/log.txt\": No such file or directory\n"
                        "wrenlo: can't open \"missing.txt\": No such file or directory\n");
  EXPECT_EQ(run.sim_exit(), 0) << run.sim_errors();
  EXPECT_EQ(run.results(), (std::vector<std::string>{"start connection=1", "open index=1 mode=0x602 fd=-1",
                                                     "open index=2 mode=0x0 fd=-1", "idle", "end"}));
  EXPECT_EQ(list_directory(run.work_dir()), (std::vector<std::string>{"PROG.GBA"}));
}

// A program that cannot be uploaded as it is, refused before the cable is
// touched (the cable here is a socket nobody serves); the largest and the
// shortest programs that fit get through to the cable.
TEST(ProgramModes, ProgramSizesThatCannotBeUploadedAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::size_t size;
    std::string out;  // after the banner
  };
  const std::string no_cable = "Error can't found Tarrow USB !!.\n";
  const Case cases[] = {
      {{"big.gba"}, 0x40001, "Program file big.gba is 0x40001 bytes; at most 0x40000 can be uploaded.\n"},
      {{"big.gba"}, 0x100000, "Program file big.gba is 0x100000 bytes; at most 0x40000 can be uploaded.\n"},
      {{"big.gba"}, 0, "Program file big.gba is empty: there is nothing to upload.\n"},
      {{"rtc", "big.gba"}, 0xAB,
       "Clock program big.gba is 0xAB bytes: too short to hold the clock stamp (0xAC bytes at least).\n"},
      {{"rtc", "big.gba"}, 0, "Clock program big.gba is 0x0 bytes: too short to hold the clock stamp (0xAC bytes at least).\n"},
      {{"big.gba"}, 0x40000, no_cable},
      {{"big.gba"}, 1, no_cable},
      {{"rtc", "big.gba"}, 0xAC, no_cable},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file_bytes(dir.file("big.gba"), Bytes(c.size, 0x5A));
    ProcessOptions options;
    options.working_directory = dir.path();
    options.environment = {{"WRENLO_CABLE", dir.file("no-such-socket")}};
    ProcessResult result = run_wrenlo(c.args, options);
    EXPECT_EQ(result.out, BANNER + c.out) << c.size;
    EXPECT_EQ(result.exit_status, 255) << c.size;
  }
}

// The largest program is uploaded whole, in more than one transfer.
TEST(ProgramModes, LargestProgramIsUploadedWhole) {
  ProgramRun run(CLOSE_AFTERWARDS);
  ASSERT_TRUE(run.started()) << run.sim_errors();
  const Bytes program = write_pattern(0x40000);
  write_file_bytes(run.work_file("max.gba"), program);
  ProcessResult result = run.run({"max.gba"});
  EXPECT_EQ(result.out, BANNER + LINK_FAILED);
  EXPECT_EQ(run.sim_exit(), 0) << run.sim_errors();
  EXPECT_EQ(read_file_bytes(run.uploaded_path()), program);
}

TEST(ProgramModes, RootThatIsNoDirectoryIsRefusedBeforeTheCable) {
  TempDir dir;
  write_file_bytes(dir.file("prog.gba"), text_bytes("program"));
  write_file_bytes(dir.file("file"), text_bytes("x"));
  ProcessOptions options;
  options.working_directory = dir.path();
  options.environment = {{"WRENLO_CABLE", dir.file("no-such-socket")}};
  for (const char* root : {"missing", "file"}) {
    ProcessResult result = run_wrenlo({"prog.gba", "--root", root}, options);
    EXPECT_EQ(result.out, BANNER + "Can't open " + root + " directory.\n");
    EXPECT_EQ(result.err, std::string("wrenlo: can't open --root ") + root + ": " +
                              (root == std::string("file") ? "Not a directory" : "No such file or directory") + "\n");
    EXPECT_EQ(result.exit_status, 255);
  }
}

// --timeout: a program that never ends is ended with status 124 and a
// message, while it idles (the poll's pause ends at the deadline).
TEST(ProgramModes, TimeoutEndsAProgramThatDoesNotEnd) {
  ProgramRun run("print \"working\\n\"\n");  // and then nothing, for ever
  ASSERT_TRUE(run.started()) << run.sim_errors();
  write_file_bytes(run.work_file("PROG.GBA"), text_bytes("program"));
  ProcessResult result = run.run({"prog.gba", "--timeout", "1"});
  EXPECT_EQ(result.out, BANNER + "working\n\nTimeout: the program was still running after 1 s (--timeout).\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 124);
  EXPECT_EQ(run.sim_exit(), 0) << run.sim_errors();
  EXPECT_EQ(run.results(), (std::vector<std::string>{"start connection=1", "print words=3", "end"}));
}

// HOST_EXIT: the program ends the run with its status (the low 8 bits, as
// a process status), after everything it wrote is out and its files closed.
TEST(ProgramModes, ExitEndsTheRunWithTheProgramsStatus) {
  struct Case {
    const char* status;
    int exit_status;
    const char* recorded;
  };
  const Case cases[] = {{"3", 3, "3"}, {"0", 0, "0"}, {"0x107", 7, "263"}, {"-1", 255, "-1"}};
  for (const Case& c : cases) {
    ProgramRun run(std::string("open \"out.txt\" mode=0x602\n"
                               "write fd=@1 \"all of it\"\n"
                               "print \"bye\\n\"\n"
                               "exit ") +
                   c.status + "\n");
    ASSERT_TRUE(run.started()) << run.sim_errors();
    write_file_bytes(run.work_file("PROG.GBA"), text_bytes("program"));
    ProcessResult result = run.run({"prog.gba", "--timeout", "60"});
    EXPECT_EQ(result.out, BANNER + "bye\n") << c.status;
    EXPECT_EQ(result.err, "") << c.status;
    EXPECT_EQ(result.exit_status, c.exit_status) << c.status;
    EXPECT_EQ(run.sim_exit(), 0) << run.sim_errors();
    EXPECT_EQ(run.results(), (std::vector<std::string>{"start connection=1", "open index=1 mode=0x602 fd=@1",
                                                       "write fd=@1 count=9", "print words=2",
                                                       std::string("exit status=") + c.recorded, "end"}))
        << c.status;
    EXPECT_EQ(read_file_bytes(run.work_file("out.txt")), text_bytes("all of it")) << c.status;
  }
}

// --json in a program run: standard output holds the report alone (the
// program's text and its writes to descriptor 1 go to standard error with
// the messages), and the report carries the program's own status, or the
// timeout.
TEST(ProgramModes, JsonReportOfAProgramRun) {
  struct Case {
    const char* what;
    std::string script;
    std::vector<std::string> args;
    int status;
    const char* error;  // nullptr: ok
    std::string err;    // after the banner
  };
  const Case cases[] = {
      {"exit 3", "print \"hi\\n\"\nwrite fd=1 \"raw\\n\"\nexit 3\n", {"--json", "prog.gba"}, 3, "program_status",
       "hi\nraw\n"},
      {"exit 0", "print \"hi\\n\"\nexit 0\n", {"prog.gba", "--json"}, 0, nullptr, "hi\n"},
      {"timeout", "print \"working\\n\"\n", {"--json", "--timeout", "1", "prog.gba"}, 124, "timeout",
       "working\n\nTimeout: the program was still running after 1 s (--timeout).\n"},
  };
  for (const Case& c : cases) {
    ProgramRun run(c.script);
    ASSERT_TRUE(run.started()) << run.sim_errors();
    write_file_bytes(run.work_file("PROG.GBA"), text_bytes("program"));
    ProcessResult result = run.run(c.args);
    EXPECT_EQ(result.exit_status, c.status) << c.what;
    EXPECT_EQ(result.err, BANNER + c.err) << c.what;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << c.what << ": " << result.out;
    const nlohmann::json report = nlohmann::json::parse(result.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << c.what << ": " << result.out;
    EXPECT_EQ(report["command"], "pgm") << c.what;
    EXPECT_EQ(report["status"], c.status) << c.what;
    EXPECT_EQ(report["ok"], c.error == nullptr) << c.what;
    if (c.error != nullptr) {
      EXPECT_EQ(report["error"], c.error) << c.what;
    } else {
      EXPECT_FALSE(report.contains("error")) << c.what;
    }
    EXPECT_EQ(run.sim_exit(), 0) << run.sim_errors();
  }
}

}  // namespace
