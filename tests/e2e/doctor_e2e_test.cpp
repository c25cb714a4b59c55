// `wrenlo doctor` end to end on the virtual cable: one line per check, each
// good and bad case of the loader files, the cable's socket, the state
// directory with what waits in it and the dump database; the status, the
// --json list, and a simulator serving one connection that doctor does not
// use up.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cable_rig.h"
#include "cartridge_bench.h"
#include "ordinary_user.h"
#include "sim_process.h"
#include "workspace.h"

namespace {

using nlohmann::json;

// Runs the real binary as a child process on a scratch directory and compares the lines it prints
// with text built from that directory's paths. DoctorBed arranges a state in which each check
// passes; the problem cases spoil one thing in a fresh bed and expect that one line to change.
// Plain runs print their lines on standard output, while --json puts them on standard error and
// leaves standard output to the report, so line_of is handed whichever of the two applies. Tests
// that need a second user, a faked USB bus or a mount namespace build their own surroundings and
// skip where the machine cannot provide them.
const std::string DATABASE =
    "<datafile><game name=\"One\"><rom name=\"1.gba\" size=\"16\" crc=\"00000000\"/></game>\n"
    "<game name=\"Two\"><rom name=\"2.gba\" size=\"32\" crc=\"11111111\"/></game></datafile>\n";

// The line of standard output that begins with `subject` and a colon.
std::string line_of(const std::string& out, const std::string& subject) {
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // rfind with position 0 is a prefix test. The colon and space belong to the match, so a longer
    // subject that merely begins with the same words is passed over, and the first line that fits
    // wins.
    if (line.rfind(subject + ": ", 0) == 0) return line;
  }
  // Returned instead of an empty string so that a failed comparison names the subject that was
  // never printed.
  return "(no line for " + subject + ")";
}

// Everything a run needs, good: the loader files, a simulator that serves
// one connection, a state directory holding a save backup, a database.
struct DoctorBed {
  // The simulator gets its loader root from the workspace's directory, so work has to be
  // constructed before sim; the loader files themselves are only created afterwards, in the body.
  DoctorBed() : sim({"--once", "--rom-size", "0x10000", "--loader-root", work.dir.file("root")}) {
    work.make_loader_files();
    make_dirs(state("saves"));
    // The backup is stored without any record beside it. That is why the good run prints "no
    // record of where it belongs" for this copy and still counts it as ok.
    write_file_bytes(state("saves/save-20261216-101500-0A1B2C3D.sav"), ByteVector(0x8000, 0xAA));
    // The text holds two rom elements, which is where "2 entries" in the expected output comes
    // from.
    write_file_bytes(work.dir.file("gba.dat"), ByteVector(DATABASE.begin(), DATABASE.end()));
  }
  // Without a name this is the state directory itself, with no slash at the end, because the
  // expected lines print the path exactly so. state("saves") gives the folder below it.
  std::string state(const std::string& name = "") const {
    return work.dir.file("state/wrenlo") + (name.empty() ? "" : "/" + name);
  }
  // The settings are appended to those of the workspace. A test may append the same variable again
  // to override one; EachProblemIsNamedWithItsFix removes such duplicates before it starts the
  // tool.
  ProcessOptions options() {
    ProcessOptions result = work.options(sim.socket_path());
    result.environment.push_back({"XDG_STATE_HOME", work.dir.file("state")});
    result.environment.push_back({"WRENLO_DAT", work.dir.file("gba.dat")});
    return result;
  }
  // Declared before sim on purpose: members are constructed in this order and destroyed in
  // reverse, so the directory exists before the simulator is given paths in it and outlives the
  // simulator object.
  Workspace work;
  SimProcess sim;
};

// Compares the whole output, so an extra, missing or reordered line fails too. Between the banner
// and the closing line stand eight checks: two loader files, cable, state directory, journal, save
// backups, one save copy and the database. The problem cases below count on that eight.
TEST(Doctor, EverythingInPlace) {
  DoctorBed bed;
  ASSERT_TRUE(bed.sim.started()) << bed.sim.error_output();
  const std::string socket = bed.sim.socket_path();
  const std::string loaders = bed.work.dir.file("root/agb/devkitadv/");
  ProcessResult result = run_wrenlo({"doctor"}, bed.options());
  EXPECT_EQ(result.exit_status, 0) << result.out;
  EXPECT_EQ(result.out, BANNER_LINE + "loader file " + loaders + "wramloader/fwlib.bin: ok (0x3 bytes)\n" +
                            "loader file " + loaders + "fwbulib_hs/fwlib.bin: ok (0x3 bytes)\n" +
                            "virtual cable WRENLO_CABLE=" + socket + ": ok (a socket of yours; not connected to)\n" +
                            "state directory " + bed.state() + ": ok (writable)\n" +
                            "journal: ok (nothing waiting)\n" +
                            "save backups: ok (1 kept in " + bed.state("saves") +
                            ", the newest save-20261216-101500-0A1B2C3D.sav)\n" +
                            "save copy save-20261216-101500-0A1B2C3D.sav: ok (no record of where it belongs: kept by "
                            "an older wrenlo, or its record is gone; sw refuses it: copy it out of the saves folder to "
                            "write it as plain data)\n" +
                            "dump database WRENLO_DAT=" + bed.work.dir.file("gba.dat") + ": ok (2 entries)\n" +
                            "Every check is ok.\n");
  EXPECT_EQ(result.err, "");

  // The simulator serves one connection and is still waiting for it: the
  // doctor only looked at its socket.
  ProcessResult erase = run_wrenlo({"fe"}, bed.options());
  // Had the doctor connected, the simulator's single connection would be gone and this erase would
  // find nobody to serve it.
  EXPECT_EQ(erase.exit_status, 0) << erase.out << erase.err;
  EXPECT_EQ(bed.sim.wait_exit(), 0) << bed.sim.error_output();
}

// Loader files that are all one byte value are the simulator's stand-ins:
// still ok (a simulator set-up keeps status 0), but the line says so and
// which file of the cable's software a real cable needs there.
TEST(Doctor, StandInLoaderFilesAreNamedButOk) {
  // The two values are tried separately, each with its own workspace and simulator, and the value
  // must show up in the message as two hex digits.
  for (const unsigned char value : {0x00, 0xFF}) {
    Workspace work;
    make_dirs(work.dir.file("root/agb/devkitadv/wramloader"));
    make_dirs(work.dir.file("root/agb/devkitadv/fwbulib_hs"));
    write_file_bytes(work.dir.file("root/agb/devkitadv/wramloader/fwlib.bin"), ByteVector(0x1000, value));
    write_file_bytes(work.dir.file("root/agb/devkitadv/fwbulib_hs/fwlib.bin"), {value, value, 0x12, value});
    SimProcess sim({"--once", "--rom-size", "0x10000"});
    ASSERT_TRUE(sim.started()) << sim.error_output();
    ProcessResult result = run_wrenlo({"doctor"}, work.options(sim.socket_path()));
    EXPECT_EQ(result.exit_status, 0) << result.out;
    // Room for two digits and the terminator. An unsigned char never needs more than two, and the
    // 02 in the format keeps the zero value as "00" rather than "0".
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", value);
    const std::string loaders = work.dir.file("root/agb/devkitadv/");
    EXPECT_EQ(line_of(result.out, "loader file " + loaders + "wramloader/fwlib.bin"),
              "loader file " + loaders + "wramloader/fwlib.bin: ok (0x1000 bytes, all 0x" + hex +
                  ": a stand-in for the simulator; a real cable needs the cable software's "
                  "c:\\agb\\devkitadv\\wramloader\\fwlib.bin)");
    // One byte that differs makes it a file like any other.
    EXPECT_EQ(line_of(result.out, "loader file " + loaders + "fwbulib_hs/fwlib.bin"),
              "loader file " + loaders + "fwbulib_hs/fwlib.bin: ok (0x4 bytes)");
  }
}

// Each case spoils one thing, then the test demands three things: the exact line for that check, a
// count of one failure, and a report in which the other checks are still ok.
TEST(Doctor, EachProblemIsNamedWithItsFix) {
  struct Case {
    const char* what;
    // Called on a finished bed, before the "@" signs are expanded. It changes files through the
    // bed and environment variables through the options, so a setting may itself contain "@".
    std::function<void(DoctorBed&, ProcessOptions&)> arrange;
    std::string subject;  // the line that must not be ok; relative to the bed's directory where it names a path
    std::string says;     // what follows "subject: ", with @ for the bed's directory
    // Five when the state directory is a file: the journal, the save backups and the save copy all
    // live inside that directory, so their three lines drop out of the usual eight.
    std::size_t checks = 8;  // how many checks the run makes
  };
  const std::string loader = "loader file @/root/agb/devkitadv/fwbulib_hs/fwlib.bin";
  // Cases that point a variable elsewhere append it and leave the bed's own value earlier in the
  // list. Each expected text gives the finding and then, after a semicolon, the remedy.
  const Case cases[] = {
      {"a loader file missing",
       [](DoctorBed& bed, ProcessOptions&) { unlink(bed.work.dir.file("root/agb/devkitadv/fwbulib_hs/fwlib.bin").c_str()); },
       loader,
       "missing (No such file or directory); copy the cable software's c:\\agb\\devkitadv\\fwbulib_hs\\fwlib.bin "
       "there, or set WRENLO_ROOT to the folder that stands for c:"},
      {"a loader file empty",
       [](DoctorBed& bed, ProcessOptions&) { write_file_bytes(bed.work.dir.file("root/agb/devkitadv/fwbulib_hs/fwlib.bin"), {}); },
       loader,
       "empty; copy the cable software's c:\\agb\\devkitadv\\fwbulib_hs\\fwlib.bin there, or set WRENLO_ROOT to "
       "the folder that stands for c:"},
      {"no socket",
       [](DoctorBed&, ProcessOptions& options) { options.environment.push_back({"WRENLO_CABLE", "@/gone.sock"}); },
       "virtual cable WRENLO_CABLE=@/gone.sock",
       "not there (No such file or directory); start the simulator: wrenlo-sim --socket @/gone.sock"},
      {"not a socket",
       [](DoctorBed& bed, ProcessOptions& options) {
         // The path has to exist, or this would be the same case as the missing socket above.
         write_file_bytes(bed.work.dir.file("plain.sock"), {1});
         options.environment.push_back({"WRENLO_CABLE", "@/plain.sock"});
       },
       "virtual cable WRENLO_CABLE=@/plain.sock",
       "not a socket but a file; set WRENLO_CABLE to the socket wrenlo-sim --socket made"},
      {"a damaged journal entry waiting",
       [](DoctorBed& bed, ProcessOptions&) {
         // The bed makes only the saves folder, so the journal folder must be created before an
         // entry can be put in it.
         make_dirs(bed.state("journal"));
         write_file_bytes(bed.state("journal/entry-20261216-101500-0123abcd.journal"), ByteVector(0x100, 0x5A));
       },
       "journal",
       "1 waiting: entry-20261216-101500-0123abcd.journal damaged (it is not a journal entry), never applied; put each cartridge in and "
       "run wrenlo recover; wrenlo recover --discard ID moves a damaged entry aside"},
      {"the state directory is a file",
       [](DoctorBed& bed, ProcessOptions& options) {
         // The parent is an ordinary directory and only the last part of the path is a file, which
         // gives "Not a directory" rather than a missing path or a refused permission.
         make_dirs(bed.work.dir.file("other-state"));
         write_file_bytes(bed.work.dir.file("other-state/wrenlo"), {1});
         options.environment.push_back({"XDG_STATE_HOME", "@/other-state"});
       },
       "state directory @/other-state/wrenlo",
       "not writable (Not a directory); move the file @/other-state/wrenlo out of the way", 5},
      {"a database that is not XML",
       [](DoctorBed& bed, ProcessOptions&) { write_file_bytes(bed.work.dir.file("gba.dat"), {'<', 'a', '>'}); },
       "dump database WRENLO_DAT=@/gba.dat",
       "cannot be read: no element found at line 1; set WRENLO_DAT to a readable Logiqx XML database "
       "(<datafile><game><rom .../></game></datafile>)"},
      {"a database that is not there",
       [](DoctorBed&, ProcessOptions& options) { options.environment.push_back({"WRENLO_DAT", "@/none.dat"}); },
       "dump database WRENLO_DAT=@/none.dat",
       "cannot be read: No such file or directory; set WRENLO_DAT to a readable Logiqx XML database "
       "(<datafile><game><rom .../></game></datafile>)"},
      {"a database without entries",
       [](DoctorBed& bed, ProcessOptions&) {
         // Well-formed XML with the right root element, so reading it succeeds and only the
         // missing rom elements are left to complain about.
         const std::string empty = "<datafile><header><name>x</name></header></datafile>";
         write_file_bytes(bed.work.dir.file("gba.dat"), ByteVector(empty.begin(), empty.end()));
       },
       "dump database WRENLO_DAT=@/gba.dat",
       "holds no entries (no <rom> element); set WRENLO_DAT to a Logiqx XML database "
       "(<datafile><game><rom .../></game></datafile>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new bed for each case keeps the damage of one from reaching the next.
    DoctorBed bed;
    ASSERT_TRUE(bed.sim.started()) << bed.sim.error_output();
    ProcessOptions options = bed.options();
    c.arrange(bed, options);
    // "@" stands for the bed's directory; a later setting replaces an earlier one.
    auto expand = [&](std::string text) {
      // Replaces each "@", not just the first. With the bed in /tmp/x, "@/gone.sock" becomes
      // "/tmp/x/gone.sock". The same function serves the environment and the expected text, so
      // both name the same path.
      for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
        text.replace(at, 1, bed.work.dir.path());
      }
      return text;
    };
    std::vector<std::pair<std::string, std::string>> environment;
    // Walks from the last setting to the first, so the first one met for a name is the one that
    // counts; inserting at the front restores the original order. For example STATE=a, DAT=b,
    // DAT=c keeps DAT=c, drops DAT=b, then puts STATE=a in front, giving STATE=a, DAT=c.
    for (auto it = options.environment.rbegin(); it != options.environment.rend(); ++it) {
      bool later = false;
      for (const auto& kept : environment) later = later || kept.first == it->first;
      if (!later) environment.insert(environment.begin(), {it->first, expand(it->second)});
    }
    options.environment = environment;

    ProcessResult result = run_wrenlo({"doctor", "--json"}, options);
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_EQ(line_of(result.err, expand(c.subject)), expand(c.subject) + ": " + expand(c.says));
    // The newline in front makes this a whole line, so "11 of 8" could not pass for "1 of 8".
    EXPECT_NE(result.err.find("\n1 of " + std::to_string(c.checks) + " checks are not ok.\n"), std::string::npos)
        << result.err;
    // The report lists the same checks; only this one is not ok.
    const json report = json::parse(result.out, nullptr, false);
    // The parser was told not to throw, so bad JSON arrives as a discarded value. The assertion
    // ends the test there, before anything is looked up in it.
    ASSERT_FALSE(report.is_discarded()) << result.out;
    EXPECT_EQ(report["command"], "doctor");
    EXPECT_EQ(report["error"], "checks_failed");
    ASSERT_EQ(report["checks"].size(), c.checks) << result.out;
    for (const json& check : report["checks"]) {
      const bool this_one = check["subject"] == expand(c.subject);
      // Works in both directions: a second failing check breaks it, and so does a failing check
      // whose subject is spelled differently from the expected one, as it would then have to be
      // ok.
      EXPECT_EQ(check["ok"], !this_one) << check.dump();
      // Only a fix that is a string can be joined to the finding. When it is one, subject, finding
      // and fix put together must give the very line printed on standard error.
      if (this_one && check["fix"].is_string()) {
        EXPECT_EQ(check["subject"].get<std::string>() + ": " + check["finding"].get<std::string>() + "; " +
                      check["fix"].get<std::string>(),
                  expand(c.subject) + ": " + expand(c.says));
      }
    }
  }
}

// The socket belongs to another user: a run would refuse it, so doctor
// says so (from the socket's owner, without connecting).
TEST(Doctor, AnotherUsersSocket) {
  if (!running_as_root()) GTEST_SKIP() << "needs root, to serve the cable as another user";
  if (const std::string why = ordinary_user_unavailable(); !why.empty()) GTEST_SKIP() << why;
  Workspace work;
  work.make_loader_files();
  // The simulator runs as the ordinary user and so owns the socket, while the doctor runs as root.
  // Root could open the socket regardless of its mode, so what is tested is the check of the
  // owner, not a refused permission.
  SimProcess sim({"--once"}, "", 30, SimUser::ordinary);
  ASSERT_TRUE(sim.started()) << sim.error_output();
  ProcessOptions options = work.options(sim.socket_path());
  options.environment.push_back({"XDG_STATE_HOME", work.dir.file("state")});
  // A database named in the environment of the test run would otherwise be checked as well and
  // could be the cause of the failing status.
  options.unset_environment.push_back("WRENLO_DAT");
  ProcessResult result = run_wrenlo({"doctor"}, options);
  EXPECT_EQ(result.exit_status, 255);
  const std::string subject = "virtual cable WRENLO_CABLE=" + sim.socket_path();
  EXPECT_EQ(line_of(result.out, subject), subject + ": the socket belongs to uid " +
                                              std::to_string(ordinary_user().uid) +
                                              ", not to you (uid 0): a run refuses it; start a simulator of your own: "
                                              "wrenlo-sim --socket \"$XDG_RUNTIME_DIR/wrenlo-cable.sock\"");
  // Nothing ever connected, so the simulator is still waiting for its one connection and has to be
  // stopped.
  sim.stop();
}

// A state directory this user cannot make: its parent belongs to root and
// only root may write there.
TEST(Doctor, StateDirectoryThatCannotBeMade) {
  if (!running_as_root()) GTEST_SKIP() << "needs root, to run the tool as a user who may not write the folder";
  if (const std::string why = ordinary_user_unavailable(); !why.empty()) GTEST_SKIP() << why;
  Workspace work;
  work.make_loader_files();
  make_dirs(work.dir.file("state"));
  // The ordinary user must be able to pass through this directory to reach the loader files and
  // the state folder. Without that the run would fail on the way there, not on writing.
  ASSERT_EQ(chmod(work.dir.path().c_str(), 0755), 0);
  // Set explicitly so that the umask has no say: others may enter and list the folder, but only
  // its owner, root, may write in it.
  ASSERT_EQ(chmod(work.dir.file("state").c_str(), 0755), 0);
  // No simulator is started here, so the failing status alone does not point to the state
  // directory; the comparison of its line does.
  ProcessOptions options = work.options();
  options.environment.push_back({"XDG_STATE_HOME", work.dir.file("state")});
  options.unset_environment.push_back("WRENLO_DAT");
  ProcessResult result = run_as_ordinary_user(wrenlo_binary(), {"doctor"}, options);
  EXPECT_EQ(result.exit_status, 255);
  const std::string subject = "state directory " + work.dir.file("state/wrenlo");
  // The finding names the parent, the folder that exists and refuses the write, while the remedy
  // names the full path that has to be made.
  EXPECT_EQ(line_of(result.out, subject), subject + ": cannot be made: " + work.dir.file("state") +
                                              " is not writable (Permission denied); make it yourself: mkdir -p -m "
                                              "700 " + work.dir.file("state/wrenlo"));
}

// Over USB, faked by umockdev: the devices of the cable's shape on the bus,
// each with its IDs, place and whether this user may open it; another
// shape ignored; WRENLO_USB that names nothing, or is not set. The device
// is only looked at: the simulator behind it hears nothing.
TEST(Doctor, UsbDevicesOnTheBus) {
  if (const std::string why = usb_runs_unavailable(); !why.empty()) GTEST_SKIP() << why;
  const std::string device = "USB device ffff:c0de at bus 1 address 5";
  // Builds the line for a rule that is not installed. The IDs are those WRENLO_USB names, even
  // when no such device is attached; with the variable unset they are those of the device found.
  auto rule_for = [](const std::string& vendor, const std::string& product) {
    return "udev rule: not installed (no 70-wrenlo.rules among udev's rule folders); echo 'SUBSYSTEM==\"usb\", "
           "ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"" + vendor + "\", ATTR{idProduct}==\"" + product +
           "\", TAG+=\"uaccess\"' | sudo tee /etc/udev/rules.d/70-wrenlo.rules >/dev/null && sudo udevadm control "
           "--reload-rules, then replug the cable (see " WRENLO_SOURCE_DIR "/docs/usb.md)";
  };
  struct Case {
    const char* what;
    std::vector<std::string> bridge_options;
    const char* setting;  // WRENLO_USB; nullptr: the device's own IDs (or none with --no-setting)
    int status;
    std::vector<std::string> lines;  // the USB lines, in order
  };
  // A missing rule is acceptable only in the first case, where WRENLO_USB names a device this user
  // may open. In the second the device can be opened too, but nothing names it, so the rule is
  // still asked for.
  const Case cases[] = {
      {"the cable, named and open to this user",
       {},
       nullptr,
       0,
       {"WRENLO_USB=ffff:c0de: ok (names ffff:c0de at bus 1 address 5)",
        "USB devices of the cable's shape: ok (1 found)",
        device + ": ok (of the cable's shape, named by WRENLO_USB; this user may open it)",
        "udev rule: ok (no 70-wrenlo.rules installed; not needed while this user may open the cable)"}},
      {"WRENLO_USB not set",
       {"--no-setting"},
       nullptr,
       255,
       {"WRENLO_USB: not set: wrenlo has no USB IDs built in; set WRENLO_USB=ffff:c0de (the device of the cable's "
        "shape below); keep it in your shell's profile: echo 'export WRENLO_USB=ffff:c0de' >> ~/.profile",
        "USB devices of the cable's shape: ok (1 found)",
        device + ": ok (of the cable's shape, not named by WRENLO_USB; this user may open it)",
        rule_for("ffff", "c0de")}},
      {"WRENLO_USB names nothing attached",
       {},
       "ffff:c0df",
       255,
       {"WRENLO_USB=ffff:c0df: no device with these IDs is attached; set WRENLO_USB=ffff:c0de (the device of the "
        "cable's shape below)",
        "USB devices of the cable's shape: ok (1 found)",
        device + ": ok (of the cable's shape, not named by WRENLO_USB; this user may open it)",
        rule_for("ffff", "c0df")}},
      {"another shape is not the cable",
       {"--shape", "two-endpoints"},
       "1234:5678",
       255,
       {"WRENLO_USB=1234:5678: no device with these IDs is attached; plug the cable in, find its IDs with lsusb "
        "(\"ID vvvv:pppp\") and set WRENLO_USB=vvvv:pppp",
        "USB devices of the cable's shape: none attached (interface 0 with OUT, IN and OUT bulk endpoints); plug the "
        "cable in and check that lsusb lists it",
        rule_for("1234", "5678")}},
      {"this user may not open it",
       {"--no-permission"},
       nullptr,
       255,
       {"WRENLO_USB=ffff:c0de: ok (names ffff:c0de at bus 1 address 5)",
        "USB devices of the cable's shape: ok (1 found)",
        device + ": of the cable's shape, named by WRENLO_USB; this user may not open /dev/bus/usb/001/005; install "
                 "the udev rule (below) and replug the cable",
        rule_for("ffff", "c0de")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CableRig usb(CableKind::Usb);
    ASSERT_TRUE(usb.start_sim({})) << usb.sim_errors();
    // As root, --no-permission runs the tool as nobody, who must reach the
    // loader files and be able to make the state directory.
    ASSERT_EQ(chmod(usb.path().c_str(), 0777), 0);
    std::vector<std::pair<std::string, std::string>> environment = {{"XDG_STATE_HOME", usb.file("state")}};
    // A null setting adds nothing here and leaves the variable to the rig and its bridge options.
    if (c.setting != nullptr) environment.push_back({"WRENLO_USB", c.setting});
    ProcessResult result = usb.run({"doctor", "--json"}, c.bridge_options, environment);
    EXPECT_EQ(result.exit_status, c.status) << result.err;
    std::vector<std::string> usb_lines;
    std::istringstream lines(result.err);
    for (std::string line; std::getline(lines, line);) {
      // The first prefix has no colon because the subject is either the bare variable or the
      // variable with its value, as in "WRENLO_USB=ffff:c0de". "USB " takes both the count and the
      // single devices. Lines about loader files, state and the rest are left out.
      if (line.rfind("WRENLO_USB", 0) == 0 || line.rfind("USB ", 0) == 0 || line.rfind("udev rule: ", 0) == 0) {
        usb_lines.push_back(line);
      }
    }
    // Comparing whole lists also checks the order and that no further USB line was printed.
    EXPECT_EQ(usb_lines, c.lines);
    const json report = json::parse(result.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << result.out;
    for (const json& check : report["checks"]) {
      if (check["check"] != "usb_device") continue;
      EXPECT_EQ(check["device"]["vendor_id"], "ffff");
      EXPECT_EQ(check["device"]["product_id"], "c0de");
      EXPECT_EQ(check["device"]["bus"], 1);
      EXPECT_EQ(check["device"]["address"], 5);
      // The emptiness test comes first because most cases pass no bridge options, and element 0 of
      // an empty vector must not be read.
      const bool denied = !c.bridge_options.empty() && c.bridge_options[0] == "--no-permission";
      EXPECT_EQ(check["device"]["may_open"], !denied);
      // Bus 1 and address 5, each padded to three digits.
      EXPECT_EQ(check["path"], "/dev/bus/usb/001/005");
    }
    EXPECT_EQ(usb.stop_sim(), 0) << usb.sim_errors();
    EXPECT_TRUE(usb.transcript().empty());
  }
}

// The udev rule where the package installs it, read by the real binary: a
// folder of our own is mounted over /usr/lib/udev/rules.d in a mount
// namespace of the run's own (root only), so the machine's rules stay as
// they are.
TEST(Doctor, UdevRuleInstalled) {
  if (!running_as_root()) GTEST_SKIP() << "needs root, to mount a folder over udev's rules in a namespace";
  const std::string unshare = "/usr/bin/unshare";  // util-linux, beside setpriv
  // Being root is not enough where namespaces are restricted, as in many containers. A trial run
  // with the same mount options and a harmless command decides whether to go on.
  if (run_process(unshare, {"--mount", "--propagation", "private", "/bin/true"}).exit_status != 0) {
    GTEST_SKIP() << "unshare cannot make a mount namespace here";
  }
  struct stat info {};
  // A bind mount needs an existing folder to cover, so the first path must be there. The second
  // must not: udev prefers a file in /etc to one of the same name in /usr/lib, and the rules
  // written below would then be ignored.
  if (stat("/usr/lib/udev/rules.d", &info) != 0 || stat("/etc/udev/rules.d/70-wrenlo.rules", &info) == 0) {
    GTEST_SKIP() << "no /usr/lib/udev/rules.d, or /etc/udev/rules.d has a rule of its own that would override it";
  }
  Workspace work;
  work.make_loader_files();
  make_dirs(work.dir.file("rules"));
  ProcessOptions options;
  options.working_directory = work.dir.path();
  options.environment = {{"WRENLO_ROOT", work.dir.file("root")}, {"XDG_STATE_HOME", work.dir.file("state")}};
  // With WRENLO_CABLE set the doctor would look at a virtual cable and print no USB or rule lines.
  options.unset_environment = {"WRENLO_CABLE", "WRENLO_DAT"};
  // After the sh -c script, the first argument becomes $0, the folder to mount, and the rest
  // become "$@", the tool and its command; no path needs quoting inside the script. The && keeps
  // the doctor from running when the mount failed, and exec makes the tool's exit status that of
  // the whole command. Private propagation confines the mount to the namespace.
  const std::vector<std::string> mounted = {
      "--mount", "--propagation", "private", "--", "sh", "-c",
      "mount --bind \"$0\" /usr/lib/udev/rules.d && exec \"$@\"", work.dir.file("rules"), wrenlo_binary(), "doctor"};
  const auto rule = [](const char* vendor, const char* product) {
    return std::string("SUBSYSTEM==\"usb\", ATTR{idVendor}==\"") + vendor + "\", ATTR{idProduct}==\"" + product +
           "\", TAG+=\"uaccess\"\n";
  };
  // The remedy shared by the last two cases. It offers a rule for the IDs in WRENLO_USB, not for
  // those found in the installed file.
  const std::string install =
      "echo 'SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"ffff\", ATTR{idProduct}==\"c0de\", "
      "TAG+=\"uaccess\"' | sudo tee /etc/udev/rules.d/70-wrenlo.rules >/dev/null && sudo udevadm control "
      "--reload-rules, then replug the cable (see " WRENLO_SOURCE_DIR "/docs/usb.md)";
  const std::string path = "/usr/lib/udev/rules.d/70-wrenlo.rules";
  struct Case {
    std::string rule;
    const char* setting;
    std::string line;
  };
  const Case cases[] = {
      {rule("ffff", "c0de"), "ffff:c0de", "udev rule: ok (" + path + " names ffff:c0de)"},
      {rule("ffff", "c0de"), "1234:abcd",
       "udev rule: " + path + " names ffff:c0de, not 1234:abcd; echo '" +
           std::string("SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"1234\", "
                       "ATTR{idProduct}==\"abcd\", TAG+=\"uaccess\"") +
           "' | sudo tee /etc/udev/rules.d/70-wrenlo.rules >/dev/null && sudo udevadm control --reload-rules, then "
           "replug the cable (see " WRENLO_SOURCE_DIR "/docs/usb.md)"},
      // The cable's vendor with another product opens another device.
      {rule("ffff", "beef"), "ffff:c0de", "udev rule: " + path + " names ffff:beef, not ffff:c0de; " + install},
      // udev compares the text: "0ffff" never matches a device's "ffff".
      {rule("0ffff", "c0de"), "ffff:c0de", "udev rule: " + path + " names no IDs; " + install},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule + " with WRENLO_USB=" + c.setting);
    // Overwrites the rule of the case before. The folder is mounted afresh for each run, in a new
    // namespace.
    write_file_bytes(work.dir.file("rules/70-wrenlo.rules"), ByteVector(c.rule.begin(), c.rule.end()));
    options.environment.push_back({"WRENLO_USB", c.setting});
    ProcessResult result = run_process(unshare, mounted, options);
    // Taken off again so that the next case runs with its own WRENLO_USB alone.
    options.environment.pop_back();
    EXPECT_EQ(result.exit_status, 255) << result.err;  // no device with those IDs is attached
    EXPECT_EQ(line_of(result.out, "udev rule"), c.line) << result.out << result.err;
  }
}

// A loader file may fill its half of the image, not one byte more.
TEST(Doctor, LoaderFileSizes) {
  struct Case {
    long size;
    int status;
    std::string says;
  };
  // The limit itself is still allowed: 0x8000 bytes pass and 0x8001 fail, with the size and the
  // limit both named in the message.
  const Case cases[] = {
      {0x8000, 0, "ok (0x8000 bytes)"},
      {0x8001, 255,
       "0x8001 bytes, more than the 0x8000 a loader file can be: not a loader file; copy the cable software's "
       "c:\\agb\\devkitadv\\fwbulib_hs\\fwlib.bin there, or set WRENLO_ROOT to the folder that stands for c:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    DoctorBed bed;
    ASSERT_TRUE(bed.sim.started()) << bed.sim.error_output();
    const std::string loader = bed.work.dir.file("root/agb/devkitadv/fwbulib_hs/fwlib.bin");
    // Not all one byte value, which doctor would name a stand-in.
    ByteVector bytes(static_cast<std::size_t>(c.size));
    // Gives 1, 8, 15 and so on; the cast keeps the low eight bits, so index 36 gives 253 and index
    // 37 gives 4.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    write_file_bytes(loader, bytes);
    ProcessResult result = run_wrenlo({"doctor"}, bed.options());
    EXPECT_EQ(result.exit_status, c.status) << result.out << result.err;
    EXPECT_EQ(line_of(result.out, "loader file " + loader), "loader file " + loader + ": " + c.says) << result.out;
  }
}

// The cable-not-found message points at the doctor; the doctor takes no
// arguments.
TEST(Doctor, PointedAtAndTakesNoArguments) {
  Workspace work;
  work.make_loader_files();
  ProcessOptions options = work.options();
  options.environment.push_back({"XDG_STATE_HOME", work.dir.file("state")});
  ProcessResult no_cable = run_wrenlo({"fe"}, options);
  EXPECT_EQ(no_cable.exit_status, 255);
  // Everything after the first line must be exactly this hint, with nothing behind it. If there
  // were no newline at all, npos + 1 wraps to 0 and the whole text is compared, which fails
  // without an exception.
  EXPECT_EQ(no_cable.err.substr(no_cable.err.find('\n') + 1), "run 'wrenlo doctor' to see why\n") << no_cable.err;

  ProcessResult extra = run_wrenlo({"doctor", "now"}, options);
  EXPECT_EQ(extra.exit_status, 255);
  // Only the beginning is fixed, so further text such as a usage summary may follow.
  EXPECT_EQ(extra.out.rfind(BANNER_LINE + "Unexpected argument now after doctor.\n", 0), 0u) << extra.out;
}

}  // namespace
