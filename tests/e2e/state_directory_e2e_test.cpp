// The state directory is the user's own, as ssh asks of ~/.ssh: one that
// another user owns or that others may write is refused where the tool
// would keep something there (fw --erase's recovery file, sw's save copy)
// or take something from it (the notice of a waiting recovery file, a
// recovery file given as the data file, a save copy counted as kept), with
// the reason; doctor fails that check. Nothing on the cartridge changes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cartridge_bench.h"
#include "ordinary_user.h"

namespace {

const ByteVector OLD_ROM = pattern_of(0x10000, 71);
const ByteVector DATA = pattern_of(0x3000, 72);
const ByteVector OLD_SAVE = pattern_of(0x8000, 73);
const ByteVector ERASE_COMMAND = {0x00, 0x04, 0x03, 0x00, 0xFF, 0xFF};
const std::string PLANTED = "fw-erase-20270101-120000-0x0-0x6000.bin";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string uid_text(uid_t uid) { return std::to_string(static_cast<unsigned>(uid)); }

// Gives a file or directory to the ordinary user (nobody, as root), where
// it stands: no one needs to reach it but the tool, which runs as root.
void give_away(const std::string& path) {
  ASSERT_EQ(lchown(path.c_str(), ordinary_user().uid, ordinary_user().gid), 0) << path;
}

struct Case {
  const char* what;
  bool needs_root;  // another owner needs root to make
  void (*spoil)(const std::string& directory);
  std::string why;  // the reason the run gives
};

TEST(StateDirectory, AnotherUsersOrAWritableStateDirectoryIsRefused) {
  const Case cases[] = {
      {"mode 0777", false, [](const std::string& directory) { ASSERT_EQ(chmod(directory.c_str(), 0777), 0); },
       "writable by others than its owner (mode 0777)"},
      {"owned by nobody", true, [](const std::string& directory) { give_away(directory); },
       "owned by user " + uid_text(ordinary_user().uid) + ", not by you (user " + uid_text(geteuid()) + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && !running_as_root()) {
      std::printf("[ skipped  ] %s: only root can give a directory to another user\n", c.what);
      continue;
    }
    CartridgeBench bench;
    write_file_bytes(bench.file("rom.bin"), OLD_ROM);
    write_file_bytes(bench.file("data.bin"), DATA);
    write_file_bytes(bench.file("save.bin"), OLD_SAVE);
    write_file_bytes(bench.file("new-save.bin"), pattern_of(0x2000, 74));
    make_dirs(bench.state_dir());
    ASSERT_EQ(chmod(bench.state_dir().c_str(), 0700), 0);
    // What another user could have planted: a recovery file of the blocks
    // fw --erase covers, and a copy of the save as it is now.
    write_file_bytes(bench.state_dir() + "/" + PLANTED, pattern_of(0x6000, 75));
    make_dirs(bench.state_dir() + "/saves");
    c.spoil(bench.state_dir());
    if (::testing::Test::HasFatalFailure()) return;
    const std::string refused = "The state directory " + bench.state_dir() + " is not yours alone (" + c.why + "); ";

    ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--erase-block", "0x2000", "--backup-type", "1",
                                 "--save", bench.file("save.bin"), "--loader-resident"}));
    const ProcessResult erase = bench.run({"fw", "data.bin", "0x1100", "0x3000", "--erase"});
    EXPECT_EQ(erase.exit_status, 255) << erase.out;
    EXPECT_TRUE(contains(erase.out, refused + "no journal entry there is applied or written.\n")) << erase.out;
    EXPECT_TRUE(contains(erase.out, "Error: the change cannot be recorded in the journal (" + bench.state_dir() +
                                        " is not yours alone (" + c.why + ")); nothing was changed.\n"))
        << erase.out;

    // An entry planted there is never applied.
    make_dirs(bench.state_dir() + "/journal");
    write_file_bytes(bench.state_dir() + "/journal/entry-20260101-000000-0123abcd.journal", pattern_of(0x200, 76));
    const ProcessResult planted = bench.run({"recover"});
    EXPECT_EQ(planted.exit_status, 0) << planted.out;
    EXPECT_TRUE(contains(planted.out, refused + "no journal entry there is applied or written.\n")) << planted.out;
    EXPECT_TRUE(contains(planted.out, "The journal holds no entry: nothing waits to be recovered.\n")) << planted.out;

    const ProcessResult save = bench.run({"sw", "new-save.bin"});
    EXPECT_EQ(save.exit_status, 255) << save.out;
    EXPECT_TRUE(contains(save.out, "Can't keep a copy of the save in " + bench.state_dir() + ": it is not yours alone (" +
                                       c.why + "); nothing was written."))
        << save.out;
    ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    EXPECT_EQ(read_file_bytes(bench.file("rom.bin")), OLD_ROM);
    EXPECT_EQ(read_file_bytes(bench.file("save.bin")), OLD_SAVE);
    EXPECT_EQ(nth_command_frame(bench.transcript(), 1, ERASE_COMMAND, 1), 0u) << "a block was erased";

    ProcessOptions options;
    options.environment = {{"XDG_STATE_HOME", bench.file("state")}, {"WRENLO_ROOT", bench.file("root")}};
    options.unset_environment = {"WRENLO_DAT", "WRENLO_CABLE", "WRENLO_USB"};
    const ProcessResult doctor = run_wrenlo({"doctor"}, options);
    EXPECT_EQ(doctor.exit_status, 255) << doctor.out;
    EXPECT_TRUE(contains(doctor.out, "state directory " + bench.state_dir() + ": " + bench.state_dir() +
                                         " is not yours alone (" + c.why +
                                         "): wrenlo keeps nothing there and takes nothing from it; "))
        << doctor.out;
  }
}

// Within a directory of the user's own, a file another user owns is not
// taken for the tool's: a recovery file is not offered, and a save copy of
// the same bytes is not counted as kept (a copy of the user's own is made).
TEST(StateDirectory, AnotherUsersFileInItIsNotTakenForTheToolsOwn) {
  if (!running_as_root()) GTEST_SKIP() << "only root can give a file to another user";
  CartridgeBench bench;
  write_file_bytes(bench.file("rom.bin"), OLD_ROM);
  write_file_bytes(bench.file("save.bin"), OLD_SAVE);
  write_file_bytes(bench.file("new-save.bin"), pattern_of(0x2000, 74));
  make_dirs(bench.state_dir() + "/saves");
  ASSERT_EQ(chmod(bench.state_dir().c_str(), 0700), 0);
  ASSERT_EQ(chmod((bench.state_dir() + "/saves").c_str(), 0700), 0);
  const std::string planted_recovery = bench.state_dir() + "/" + PLANTED;
  write_file_bytes(planted_recovery, pattern_of(0x6000, 75));
  give_away(planted_recovery);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--backup-type", "1", "--save", bench.file("save.bin"),
                               "--loader-resident"}));
  // The copy a first sw keeps, then given to another user: the next sw of
  // the same save must not count it.
  const ProcessResult first = bench.run({"sw", "new-save.bin", "--no-verify"});
  ASSERT_EQ(first.exit_status, 0) << first.out;
  EXPECT_FALSE(contains(first.out, "recovery file")) << "another user's recovery file was offered: " << first.out;
  // The copy and its record (save-...-CRC32.sav and .json).
  std::vector<std::string> copies = list_directory(bench.state_dir() + "/saves");
  std::sort(copies.begin(), copies.end());
  ASSERT_EQ(copies.size(), 2u);
  ASSERT_EQ(copies[0].substr(0, copies[0].size() - 5) + ".sav", copies[1]);
  write_file_bytes(bench.file("save.bin"), OLD_SAVE);
  // Under another name of the same CRC32, as an older copy would be, its
  // record beside it: only the owner of the copy differs.
  const std::string saves = bench.state_dir() + "/saves/";
  const std::string planted_copy = saves + "save-20200101-000000" + copies[1].substr(20);
  const std::string planted_record = saves + "save-20200101-000000" + copies[0].substr(20);
  ASSERT_EQ(std::rename((saves + copies[1]).c_str(), planted_copy.c_str()), 0);
  ASSERT_EQ(std::rename((saves + copies[0]).c_str(), planted_record.c_str()), 0);
  give_away(planted_copy);
  const ProcessResult second = bench.run({"sw", "new-save.bin", "--no-verify"});
  // Nor is it written back: its record may say anything its owner wished.
  const ByteVector before_planted = read_file_bytes(bench.file("save.bin"));
  const ProcessResult planted = bench.run({"sw", planted_copy});
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  EXPECT_EQ(planted.exit_status, 255) << planted.out;
  EXPECT_TRUE(contains(planted.out, "Refused: " + planted_copy + " is a save copy that is not yours alone (owned by "))
      << planted.out;
  EXPECT_EQ(read_file_bytes(bench.file("save.bin")), before_planted);
  EXPECT_EQ(second.exit_status, 0) << second.out;
  EXPECT_FALSE(contains(second.out, "was kept before")) << second.out;
  EXPECT_EQ(list_directory(bench.state_dir() + "/saves").size(), 4u) << second.out;
}

}  // namespace
