// wrenlo recover against the simulator: an sw cut anywhere is finished or
// undone byte for byte; an entry is applied only to its own cartridge
// (never to another, nor to a blank one of the same size); a recover that
// is itself cut short leaves its entry valid for the next; a damaged or
// planted entry is never applied; --discard moves an entry aside. The
// simulator is restarted on the same cartridge files between runs, as the
// handheld is power-cycled.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cartridge_bench.h"
#include "dump_facts.h"

using nlohmann::json;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> entries_in(const std::string& folder) {
  std::vector<std::string> names = list_directory(folder);
  std::erase_if(names, [](const std::string& name) { return name.rfind("entry-", 0) != 0; });
  return names;
}

std::string id_of(const std::string& name) { return name.substr(6, 24); }

std::vector<std::string> with_files(const CartridgeBench& bench, std::vector<std::string> options);

// The host frames of a clean run of `args` on a fresh bench.
unsigned long frames_of_clean_run(const std::vector<std::string>& sim, const std::vector<std::string>& args,
                                  void (*prepare)(CartridgeBench&)) {
  CartridgeBench clean;
  prepare(clean);
  if (!clean.start_sim(with_files(clean, sim))) return 0;
  const ProcessResult result = clean.run(args);
  if (clean.stop_sim() != 0 || result.exit_status != 0) return 0;
  unsigned long last = 0;
  for (const TranscriptFrame& f : clean.transcript()) last = std::max(last, f.frame);
  return last;
}

std::vector<std::string> with_files(const CartridgeBench& bench, std::vector<std::string> options) {
  for (std::string& option : options) {
    if (option.rfind("FILE:", 0) == 0) option = bench.file(option.substr(5));
  }
  return options;
}

// The frame of the n-th loader command starting with `head` in a clean run
// of `args` on a fresh bench; 0 if the run failed.
unsigned long command_frame(const std::vector<std::string>& sim, const std::vector<std::string>& args,
                            void (*prepare)(CartridgeBench&), const ByteVector& head, int n) {
  CartridgeBench clean;
  prepare(clean);
  if (!clean.start_sim(with_files(clean, sim))) return 0;
  clean.run(args);
  if (clean.stop_sim() != 0) return 0;
  return nth_command_frame(clean.transcript(), 1, head, n);
}

// A run of `args` unplugged after host frame `frame`, on a freshly
// prepared bench; the id of the entry it left ("" if none, or more).
std::string entry_of_run_unplugged(CartridgeBench& bench, const std::vector<std::string>& sim,
                                   const std::vector<std::string>& args, void (*prepare)(CartridgeBench&),
                                   unsigned long frame) {
  prepare(bench);
  std::vector<std::string> options = with_files(bench, sim);
  options.insert(options.end(), {"--close-after-frame", std::to_string(frame)});
  if (!bench.start_sim(options)) return "";
  bench.run(args);
  bench.stop_sim();
  const std::vector<std::string> left = entries_in(bench.state_dir() + "/journal");
  return left.size() == 1 ? id_of(left[0]) : "";
}

// ---- sw ----

const ByteVector SAVE_ROM = pattern_of(0x10000, 81);
const ByteVector OLD_SAVE = pattern_of(0x8000, 82);
const ByteVector NEW_SAVE = pattern_of(0x2800, 83);
const std::vector<std::string> SAVE_SIM = {"--rom", "FILE:rom.bin", "--backup-type", "1", "--save", "FILE:save.bin",
                                           "--loader-resident"};
const std::vector<std::string> SAVE_WRITE = {"sw", "in.bin"};

void prepare_save(CartridgeBench& bench) {
  write_file_bytes(bench.file("rom.bin"), SAVE_ROM);
  write_file_bytes(bench.file("save.bin"), OLD_SAVE);
  write_file_bytes(bench.file("in.bin"), NEW_SAVE);
}

ByteVector intended_save() {
  ByteVector save = OLD_SAVE;
  std::copy(NEW_SAVE.begin(), NEW_SAVE.end(), save.begin());
  return save;
}

// A cut at every host frame of an sw, for each kind of cut. Where an entry
// is left, the next run is either recover (the intended save, byte for
// byte) or recover --undo (the old save), taking turns; the entry is then
// gone. Where none is left, the save is as it was or, when the run
// completed, as intended.
TEST(JournalRecover, SaveWriteCutAnywhereIsFinishedOrUndone) {
  const unsigned long last_frame = frames_of_clean_run(SAVE_SIM, SAVE_WRITE, prepare_save);
  ASSERT_GT(last_frame, 10u);
  for (const CutKind& kind : CUT_KINDS) {
    int finished = 0;
    int undone = 0;
    for (unsigned long frame = 1; frame <= last_frame; ++frame) {
      SCOPED_TRACE(std::string(kind.what) + " on frame " + std::to_string(frame));
      CartridgeBench bench;
      prepare_save(bench);
      std::vector<std::string> options = with_files(bench, SAVE_SIM);
      const std::vector<std::string> cut_options = kind.options(frame);
      options.insert(options.end(), cut_options.begin(), cut_options.end());
      ASSERT_TRUE(bench.start_sim(options)) << bench.sim_errors();
      const ProcessResult cut = bench.run(SAVE_WRITE);
      bench.stop_sim();
      const std::vector<std::string> left = entries_in(bench.state_dir() + "/journal");
      if (left.empty()) {
        EXPECT_EQ(read_file_bytes(bench.file("save.bin")), cut.exit_status == 0 ? intended_save() : OLD_SAVE)
            << cut.out;
        continue;
      }
      ASSERT_EQ(left.size(), 1u);
      EXPECT_NE(cut.exit_status, 0) << cut.out;
      const std::string id = id_of(left[0]);
      EXPECT_TRUE(contains(cut.out, "wrenlo recover --undo " + id + " puts the old one back.\n")) << cut.out;

      ASSERT_TRUE(bench.start_sim(with_files(bench, SAVE_SIM))) << bench.sim_errors();
      const bool undo = frame % 2 == 1;
      const ProcessResult recover = undo ? bench.run({"recover", "--undo", id}) : bench.run({"recover"});
      ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
      EXPECT_EQ(recover.exit_status, 0) << recover.out;
      EXPECT_TRUE(contains(recover.out, "Entry " + id + " is done and removed from the journal.\n")) << recover.out;
      EXPECT_EQ(read_file_bytes(bench.file("save.bin")), undo ? OLD_SAVE : intended_save()) << recover.out;
      EXPECT_EQ(entries_in(bench.state_dir() + "/journal"), std::vector<std::string>{});
      ++(undo ? undone : finished);
    }
    EXPECT_GT(finished, 0) << kind.what;
    EXPECT_GT(undone, 0) << kind.what;
  }
}

// An sw unplugged as it sends its third block: blocks 0 and 1 are the new
// save, block 2 the old; the entry waits. Returns its id ("" if the cut
// left none).
const ByteVector SRAM_WRITE_COMMAND = {0x00, 0x04, 0x10, 0x00, 0xFF, 0xFF};

unsigned long third_save_write_frame() {
  return command_frame(SAVE_SIM, SAVE_WRITE, prepare_save, SRAM_WRITE_COMMAND, 3);
}

std::string cut_save_write_mid_way(CartridgeBench& bench, unsigned long third_write) {
  return entry_of_run_unplugged(bench, SAVE_SIM, SAVE_WRITE, prepare_save, third_write);
}

// recover --undo cut short at every frame of its run, by an unplug, one
// Ctrl-C and two (the second ends the run at once, with the account of the
// undo the journal keeps): the entry records how far the undo came, so the next run
// finishes it (recover --undo again, or a plain recover, taking turns):
// the old save byte for byte, the entry gone. Where the undo had begun,
// the cut run says that the undo waits.
TEST(JournalRecover, AnUndoCutShortIsFinishedByTheNext) {
  const unsigned long third_write = third_save_write_frame();
  ASSERT_GT(third_write, 0u);
  unsigned long undo_frames = 0;
  {
    CartridgeBench bench;
    const std::string id = cut_save_write_mid_way(bench, third_write);
    ASSERT_FALSE(id.empty());
    ASSERT_NE(read_file_bytes(bench.file("save.bin")), OLD_SAVE) << "the cut sw changed nothing";
    ASSERT_TRUE(bench.start_sim(with_files(bench, SAVE_SIM)));
    const ProcessResult undo = bench.run({"recover", "--undo", id});
    ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    ASSERT_EQ(undo.exit_status, 0) << undo.out;
    ASSERT_EQ(read_file_bytes(bench.file("save.bin")), OLD_SAVE);
    for (const TranscriptFrame& f : bench.transcript()) undo_frames = std::max(undo_frames, f.frame);
  }
  ASSERT_GT(undo_frames, 10u);
  for (const CutKind& kind : CUT_KINDS) {
    int begun = 0;
    for (unsigned long frame = 1; frame <= undo_frames; ++frame) {
      SCOPED_TRACE(std::string("recover --undo, ") + kind.what + " on frame " + std::to_string(frame));
      CartridgeBench bench;
      const std::string id = cut_save_write_mid_way(bench, third_write);
      ASSERT_FALSE(id.empty());
      std::vector<std::string> options = with_files(bench, SAVE_SIM);
      const std::vector<std::string> cut_options = kind.options(frame);
      options.insert(options.end(), cut_options.begin(), cut_options.end());
      ASSERT_TRUE(bench.start_sim(options));
      const ProcessResult cut = bench.run({"recover", "--undo", id});
      bench.stop_sim();
      if (entries_in(bench.state_dir() + "/journal").empty()) {
        // The Ctrl-C came after the undo was read back: it is complete.
        EXPECT_EQ(cut.exit_status, 0) << cut.out;
        EXPECT_EQ(read_file_bytes(bench.file("save.bin")), OLD_SAVE) << cut.out;
        continue;
      }
      EXPECT_NE(cut.exit_status, 0) << cut.out;
      const bool undo_begun = contains(cut.out, "wrenlo recover --undo " + id +
                                                    " finishes putting the old save back (so does wrenlo recover).\n");
      begun += undo_begun ? 1 : 0;
      if (undo_begun) {
        // How far it came; a second Ctrl-C, which ends the run at once, says the undo was cut short.
        const std::string account = "The journal keeps entry " + id + ": the sw of 0x3000 bytes at 0x0 of the save, ";
        EXPECT_TRUE(contains(cut.out, account + "2 of 3 blocks finished, being undone: ") ||
                    contains(cut.out, account + "its undo cut short.\n"))
            << cut.out;
      }
      if (undo_begun && begun == 1) {
        // --list and --json say the undo waits, and how far it came.
        ProcessOptions no_cable;
        no_cable.working_directory = bench.path();
        no_cable.environment = {{"XDG_STATE_HOME", bench.file("state")}, {"WRENLO_CABLE", bench.file("no-socket")}};
        const ProcessResult list = run_wrenlo({"recover", "--list", "--json"}, no_cable);
        const json listed = json::parse(list.out, nullptr, false);
        ASSERT_FALSE(listed.is_discarded()) << list.out;
        ASSERT_EQ(listed["journal"]["waiting"].size(), 1u) << list.out;
        const json& note = listed["journal"]["waiting"][0];
        EXPECT_EQ(note["undoing"], true);
        EXPECT_EQ(note["finished"], 2);
        EXPECT_LE(note["undone"].get<int>(), 3);
        EXPECT_EQ(note["recover"], "finishes the undo begun by recover --undo " + id + ": puts the old save back");
        const ProcessResult text = run_wrenlo({"recover", "--list"}, no_cable);
        EXPECT_TRUE(contains(text.out, "Entry " + id + ": the sw of 0x3000 bytes at 0x0 of the save, 2 of 3 blocks "
                                       "finished, being undone: " + std::to_string(note["undone"].get<int>()) +
                                       " of 3 put back; wrenlo recover --undo " + id +
                                       " (or wrenlo recover) finishes putting the old save back.\n"))
            << text.out;
      }

      ASSERT_TRUE(bench.start_sim(with_files(bench, SAVE_SIM)));
      const bool again_undo = frame % 2 == 1;
      const ProcessResult again = again_undo ? bench.run({"recover", "--undo", id}) : bench.run({"recover"});
      ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
      if (!undo_begun && !again_undo) {
        // No undo recorded yet: a plain recover finishes the sw instead.
        EXPECT_EQ(again.exit_status, 0) << cut.out << again.out;
        EXPECT_EQ(read_file_bytes(bench.file("save.bin")), intended_save()) << cut.out << again.out;
      } else {
        EXPECT_EQ(again.exit_status, 0) << cut.out << again.out;
        EXPECT_EQ(read_file_bytes(bench.file("save.bin")), OLD_SAVE) << cut.out << again.out;
        if (undo_begun && !again_undo) {
          EXPECT_TRUE(contains(again.out, "Entry " + id + ": finishing the undo that was cut short, putting back the "
                                                          "save as it was before the sw, 0x3000 bytes at 0x0 ("))
              << again.out;
        }
      }
      EXPECT_TRUE(contains(again.out, "Entry " + id + " is done and removed from the journal.\n")) << again.out;
      EXPECT_EQ(entries_in(bench.state_dir() + "/journal"), std::vector<std::string>{});
    }
    EXPECT_GT(begun, 0) << kind.what << ": no cut fell inside the undo's writes";
  }
}

// ---- fw --erase ----

const ByteVector OLD_ROM = pattern_of(0x10000, 91);
const ByteVector DATA = pattern_of(0x3000, 92);
const std::vector<std::string> ROM_SIM = {"--rom", "FILE:rom.bin", "--erase-block", "0x2000", "--loader-resident"};
const std::vector<std::string> ERASE_WRITE = {"fw", "data.bin", "0x1100", "0x3000", "--erase"};
const ByteVector ERASE_COMMAND = {0x00, 0x04, 0x03, 0x00, 0xFF, 0xFF};

void prepare_rom(CartridgeBench& bench) {
  write_file_bytes(bench.file("rom.bin"), OLD_ROM);
  write_file_bytes(bench.file("data.bin"), DATA);
}

ByteVector intended_rom() {
  ByteVector rom = OLD_ROM;
  std::copy(DATA.begin(), DATA.end(), rom.begin() + 0x1100);
  return rom;
}

// The frame of the first erase of a clean fw --erase.
unsigned long first_erase_frame() { return command_frame(ROM_SIM, ERASE_WRITE, prepare_rom, ERASE_COMMAND, 1); }

// An fw --erase unplugged just after its first erase: block 0 blank, its
// entry waiting.
std::string cut_after_first_erase(CartridgeBench& bench, unsigned long first_erase) {
  return entry_of_run_unplugged(bench, ROM_SIM, ERASE_WRITE, prepare_rom, first_erase + 1);
}

// Another cartridge in the handheld: the entry is refused, saying why, and
// neither cartridge is changed; the entry still waits. A blank cartridge of
// the same size is another cartridge too. Then --list names it, --discard
// moves it aside (kept whole), and recover has nothing left to do.
TEST(JournalRecover, AnEntryIsAppliedOnlyToItsOwnCartridge) {
  const unsigned long first_erase = first_erase_frame();
  ASSERT_GT(first_erase, 0u);
  CartridgeBench bench;
  const std::string id = cut_after_first_erase(bench, first_erase);
  ASSERT_FALSE(id.empty());
  const ByteVector cut_rom = read_file_bytes(bench.file("rom.bin"));
  const std::string entry = bench.state_dir() + "/journal/entry-" + id + ".journal";
  const ByteVector entry_bytes = read_file_bytes(entry);

  struct Other {
    const char* what;
    ByteVector rom;
    const char* reason;
  };
  const Other others[] = {
      {"another game", pattern_of(0x10000, 93), "another cartridge: "},
      {"a blank cartridge of the same size", ByteVector(0x10000, 0xFF), "another cartridge: "},
      {"a larger one", pattern_of(0x20000, 94), "another cartridge: "},
  };
  for (const Other& other : others) {
    SCOPED_TRACE(other.what);
    write_file_bytes(bench.file("other.bin"), other.rom);
    ASSERT_TRUE(bench.start_sim({"--rom", bench.file("other.bin"), "--erase-block", "0x2000", "--loader-resident"}));
    const ProcessResult refused = bench.run({"recover"});
    ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    EXPECT_EQ(refused.exit_status, 255) << refused.out;
    EXPECT_TRUE(contains(refused.out, "Entry " + id + " (the fw --erase of 0x6000 bytes at 0x0 of the ROM, 0 of 3 "
                                      "blocks finished) does not belong to this cartridge: " + other.reason))
        << refused.out;
    EXPECT_TRUE(contains(refused.out, "; it was left as it is.\n")) << refused.out;
    EXPECT_EQ(read_file_bytes(bench.file("other.bin")), other.rom);
    EXPECT_EQ(read_file_bytes(entry), entry_bytes);
  }
  EXPECT_EQ(read_file_bytes(bench.file("rom.bin")), cut_rom);

  ProcessOptions no_cable;
  no_cable.working_directory = bench.path();
  no_cable.environment = {{"XDG_STATE_HOME", bench.file("state")}, {"WRENLO_CABLE", bench.file("no-such-socket")}};
  const ProcessResult list = run_wrenlo({"recover", "--list"}, no_cable);
  EXPECT_EQ(list.exit_status, 0) << list.out;
  EXPECT_TRUE(contains(list.out, "Entry " + id + ": the fw --erase of 0x6000 bytes at 0x0 of the ROM, 0 of 3 blocks "
                                 "finished; wrenlo recover writes the blocks as the write was to leave them.\n"))
      << list.out;
  // doctor lists it with the cartridge it belongs to.
  const ProcessResult doctor = run_wrenlo({"doctor"}, no_cable);
  EXPECT_TRUE(contains(doctor.out, "\njournal: 1 waiting: " + id + ", the fw --erase of 0x6000 bytes at 0x0 of the "
                                   "ROM, 0 of 3 blocks finished, for the cartridge of ROM size 0x10000, ROM type "))
      << doctor.out;
  const ProcessResult discard = run_wrenlo({"recover", "--discard", id}, no_cable);
  EXPECT_EQ(discard.exit_status, 0) << discard.out;
  EXPECT_EQ(entries_in(bench.state_dir() + "/journal"), std::vector<std::string>{});
  EXPECT_EQ(read_file_bytes(bench.state_dir() + "/journal-discarded/entry-" + id + ".journal"), entry_bytes);
  const ProcessResult again = run_wrenlo({"recover", "--discard", id}, no_cable);
  EXPECT_EQ(again.exit_status, 255) << again.out;
  EXPECT_TRUE(contains(again.out, "The journal holds no entry " + id + ": wrenlo recover --list names those it holds.\n"))
      << again.out;

  ASSERT_TRUE(bench.start_sim(with_files(bench, ROM_SIM)));
  const ProcessResult nothing = bench.run({"recover"});
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  EXPECT_EQ(nothing.exit_status, 0) << nothing.out;
  EXPECT_TRUE(contains(nothing.out, "The journal holds no entry: nothing waits to be recovered.\n")) << nothing.out;
  EXPECT_EQ(read_file_bytes(bench.file("rom.bin")), cut_rom);
}

// A recover unplugged at each frame of its own run (every third) leaves the
// entry valid: the next recover brings the intended ROM.
TEST(JournalRecover, ARecoverCutShortIsFinishedByTheNext) {
  const unsigned long first_erase = first_erase_frame();
  ASSERT_GT(first_erase, 0u);
  unsigned long recover_frames = 0;
  {
    CartridgeBench bench;
    ASSERT_FALSE(cut_after_first_erase(bench, first_erase).empty());
    ASSERT_TRUE(bench.start_sim(with_files(bench, ROM_SIM)));
    ASSERT_EQ(bench.run({"recover"}).exit_status, 0);
    ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    for (const TranscriptFrame& f : bench.transcript()) recover_frames = std::max(recover_frames, f.frame);
    ASSERT_EQ(read_file_bytes(bench.file("rom.bin")), intended_rom());
  }
  for (unsigned long frame = 1; frame <= recover_frames; frame += 3) {
    SCOPED_TRACE("recover unplugged on frame " + std::to_string(frame));
    CartridgeBench bench;
    const std::string id = cut_after_first_erase(bench, first_erase);
    ASSERT_FALSE(id.empty());
    std::vector<std::string> cut = with_files(bench, ROM_SIM);
    cut.insert(cut.end(), {"--close-after-frame", std::to_string(frame)});
    ASSERT_TRUE(bench.start_sim(cut));
    const ProcessResult first = bench.run({"recover"});
    bench.stop_sim();
    EXPECT_NE(first.exit_status, 0) << first.out;
    ASSERT_EQ(entries_in(bench.state_dir() + "/journal").size(), 1u) << first.out;
    ASSERT_TRUE(bench.start_sim(with_files(bench, ROM_SIM)));
    const ProcessResult second = bench.run({"recover"});
    ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    EXPECT_EQ(second.exit_status, 0) << first.out << second.out;
    EXPECT_EQ(read_file_bytes(bench.file("rom.bin")), intended_rom());
    EXPECT_EQ(entries_in(bench.state_dir() + "/journal"), std::vector<std::string>{});
  }
}

// A damaged entry (cut short, or a byte changed) and a file of an entry's
// name with more in it are never applied: --list says which is damaged,
// recover leaves the cartridge as it is.
TEST(JournalRecover, ADamagedOrPlantedEntryIsNeverApplied) {
  const unsigned long first_erase = first_erase_frame();
  ASSERT_GT(first_erase, 0u);
  struct Damage {
    const char* what;
    void (*spoil)(const std::string& entry);
    bool listed;  // a name of an entry: listed as damaged
  };
  const Damage damages[] = {
      {"cut short",
       [](const std::string& entry) {
         ByteVector bytes = read_file_bytes(entry);
         bytes.resize(bytes.size() / 2);
         write_file_bytes(entry, bytes);
       },
       true},
      {"a byte of its head changed",
       [](const std::string& entry) {
         ByteVector bytes = read_file_bytes(entry);
         bytes[44] ^= 0x10;  // the range's start
         write_file_bytes(entry, bytes);
       },
       true},
      {"under a name with more in it",
       [](const std::string& entry) {
         ASSERT_EQ(rename(entry.c_str(), (entry + ".bak").c_str()), 0);
       },
       false},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    CartridgeBench bench;
    const std::string id = cut_after_first_erase(bench, first_erase);
    ASSERT_FALSE(id.empty());
    damage.spoil(bench.state_dir() + "/journal/entry-" + id + ".journal");
    const ByteVector cut_rom = read_file_bytes(bench.file("rom.bin"));
    ASSERT_TRUE(bench.start_sim(with_files(bench, ROM_SIM)));
    const ProcessResult list = bench.run({"recover", "--list"});
    const ProcessResult recover = bench.run({"recover"});
    ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    EXPECT_EQ(read_file_bytes(bench.file("rom.bin")), cut_rom) << recover.out;
    EXPECT_FALSE(contains(recover.out, "Verify OK.")) << recover.out;
    if (damage.listed) {
      EXPECT_TRUE(contains(list.out, "Entry " + id + " is damaged (")) << list.out;
      EXPECT_EQ(recover.exit_status, 255) << recover.out;
      EXPECT_TRUE(contains(recover.out, "Entry " + id + " is damaged (")) << recover.out;
    } else {
      EXPECT_TRUE(contains(list.out, "The journal holds no entry: nothing waits to be recovered.\n")) << list.out;
      EXPECT_EQ(recover.exit_status, 0) << recover.out;
    }
  }
}

// One erase block at 0, cut after its erase: the block is blank, so the
// bytes just past it (kept in the entry) tell this cartridge from a blank
// one: recover finishes it here and refuses the blank one.
TEST(JournalRecover, ABlankRangeIsToldFromABlankCartridgeByTheBytesPastIt) {
  const std::vector<std::string> write = {"fw", "data.bin", "0", "0x2000", "--erase"};
  unsigned long erase_frame = 0;
  {
    CartridgeBench clean;
    prepare_rom(clean);
    write_file_bytes(clean.file("data.bin"), pattern_of(0x2000, 95));
    ASSERT_TRUE(clean.start_sim(with_files(clean, ROM_SIM)));
    ASSERT_EQ(clean.run(write).exit_status, 0);
    ASSERT_EQ(clean.stop_sim(), 0);
    erase_frame = nth_command_frame(clean.transcript(), 1, ERASE_COMMAND, 1);
    ASSERT_GT(erase_frame, 0u);
  }
  CartridgeBench bench;
  prepare_rom(bench);
  write_file_bytes(bench.file("data.bin"), pattern_of(0x2000, 95));
  std::vector<std::string> cut = with_files(bench, ROM_SIM);
  cut.insert(cut.end(), {"--close-after-frame", std::to_string(erase_frame + 1)});
  ASSERT_TRUE(bench.start_sim(cut));
  bench.run(write);
  bench.stop_sim();
  ASSERT_EQ(entries_in(bench.state_dir() + "/journal").size(), 1u);
  ASSERT_EQ(slice(read_file_bytes(bench.file("rom.bin")), 0, 0x2000), ByteVector(0x2000, 0xFF));

  write_file_bytes(bench.file("blank.bin"), ByteVector(0x10000, 0xFF));
  ASSERT_TRUE(bench.start_sim({"--rom", bench.file("blank.bin"), "--erase-block", "0x2000", "--loader-resident"}));
  const ProcessResult blank = bench.run({"recover"});
  ASSERT_EQ(bench.stop_sim(), 0);
  EXPECT_EQ(blank.exit_status, 255) << blank.out;
  EXPECT_EQ(read_file_bytes(bench.file("blank.bin")), ByteVector(0x10000, 0xFF));

  ASSERT_TRUE(bench.start_sim(with_files(bench, ROM_SIM)));
  const ProcessResult own = bench.run({"recover"});
  ASSERT_EQ(bench.stop_sim(), 0);
  EXPECT_EQ(own.exit_status, 0) << own.out;
  ByteVector intended = OLD_ROM;
  const ByteVector data = pattern_of(0x2000, 95);
  std::copy(data.begin(), data.end(), intended.begin());
  EXPECT_EQ(read_file_bytes(bench.file("rom.bin")), intended);
}

}  // namespace

namespace {

// --json: the entry a run wrote (and whether it still waits), the entries
// waiting, the save copy kept, with what recover would do.
TEST(JournalRecover, TheJsonReportNamesTheJournal) {
  const unsigned long first_erase = first_erase_frame();
  ASSERT_GT(first_erase, 0u);
  CartridgeBench bench;
  prepare_rom(bench);
  std::vector<std::string> options = with_files(bench, ROM_SIM);
  options.insert(options.end(), {"--close-after-frame", std::to_string(first_erase + 1)});
  ASSERT_TRUE(bench.start_sim(options));
  std::vector<std::string> args = ERASE_WRITE;
  args.push_back("--json");
  const ProcessResult cut = bench.run(args);
  bench.stop_sim();
  const std::vector<std::string> left = entries_in(bench.state_dir() + "/journal");
  ASSERT_EQ(left.size(), 1u);
  const json report = json::parse(cut.out, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << cut.out;
  const json& entry = report["journal"]["entry"];
  EXPECT_EQ(entry["id"], id_of(left[0]));
  EXPECT_EQ(entry["kind"], "fw --erase");
  EXPECT_EQ(entry["device"], "rom");
  EXPECT_EQ(entry["start"], 0);
  EXPECT_EQ(entry["length"], 0x6000);
  EXPECT_EQ(entry["blocks"], 3);
  EXPECT_EQ(entry["waiting"], true);
  EXPECT_EQ(entry["recover"], "writes the blocks as the write was to leave them");
  EXPECT_EQ(report["journal"]["waiting"], json::array());

  ASSERT_TRUE(bench.start_sim(with_files(bench, ROM_SIM)));
  const ProcessResult list = bench.run({"recover", "--list", "--json"});
  const ProcessResult finish = bench.run({"recover", "--json"});
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  const json listed = json::parse(list.out, nullptr, false);
  ASSERT_FALSE(listed.is_discarded()) << list.out;
  ASSERT_EQ(listed["journal"]["waiting"].size(), 1u) << list.out;
  EXPECT_EQ(listed["journal"]["waiting"][0]["id"], id_of(left[0]));
  EXPECT_EQ(listed["journal"]["waiting"][0]["finished"], 0);
  const json finished = json::parse(finish.out, nullptr, false);
  ASSERT_FALSE(finished.is_discarded()) << finish.out;
  EXPECT_EQ(finished["ok"], true) << finish.out;
  EXPECT_EQ(finished["verify"]["result"], "ok") << finish.out;

  // sw: its save copy, and an entry that no longer waits.
  CartridgeBench save;
  prepare_save(save);
  ASSERT_TRUE(save.start_sim(with_files(save, SAVE_SIM)));
  const ProcessResult written = save.run({"sw", "in.bin", "--json"});
  ASSERT_EQ(save.stop_sim(), 0) << save.sim_errors();
  const json save_report = json::parse(written.out, nullptr, false);
  ASSERT_FALSE(save_report.is_discarded()) << written.out;
  ASSERT_TRUE(save_report["journal"]["save_copy"].is_string()) << written.out;
  EXPECT_EQ(read_file_bytes(save_report["journal"]["save_copy"].get<std::string>()), slice(OLD_SAVE, 0, 0x3000));
  // Where the copy belongs, as its record beside it says.
  const json& record = save_report["journal"]["save_copy_record"];
  EXPECT_EQ(record["offset"], 0) << written.out;
  EXPECT_EQ(record["length"], 0x3000);
  EXPECT_EQ(record["backup_type"], 1);
  EXPECT_EQ(record["backup"], "SRAM256K");
  EXPECT_EQ(record["sha256"], sha256_of(slice(OLD_SAVE, 0, 0x3000)));
  EXPECT_EQ(save_report["journal"]["entry"]["kind"], "sw");
  EXPECT_EQ(save_report["journal"]["entry"]["waiting"], false);

  // --no-verify: the entry goes all the same, and the run says nothing was read back.
  ASSERT_TRUE(save.start_sim(with_files(save, SAVE_SIM)));
  const ProcessResult unchecked = save.run({"sw", "in.bin", "--no-verify"});
  ASSERT_EQ(save.stop_sim(), 0) << save.sim_errors();
  EXPECT_EQ(unchecked.exit_status, 0) << unchecked.out;
  EXPECT_TRUE(contains(with_entry_ids_masked(unchecked.out),
                       "\nThe journal's entry ID was removed with nothing read back (--no-verify).\n"))
      << unchecked.out;
  EXPECT_EQ(entries_in(save.state_dir() + "/journal"), std::vector<std::string>{});
}

}  // namespace

namespace {

// How a run ends tells what waits: a SIGPIPE (standard output's reader
// gone) sends the journal's account to standard error too; a Ctrl-C in the
// last command of a write says the run finished anyway.
TEST(JournalRecover, EveryEndTellsWhatWaits) {
  const unsigned long first_erase = first_erase_frame();
  ASSERT_GT(first_erase, 0u);
  {
    CartridgeBench bench;
    prepare_rom(bench);
    std::vector<std::string> options = with_files(bench, ROM_SIM);
    options.insert(options.end(), {"--interrupt-signal", std::to_string(SIGPIPE), "--interrupt-on-frame",
                                   std::to_string(first_erase + 1)});
    ASSERT_TRUE(bench.start_sim(options));
    const ProcessResult cut = bench.run(ERASE_WRITE);
    bench.stop_sim();
    EXPECT_EQ(cut.signal_number, SIGPIPE) << cut.out;
    const std::vector<std::string> left = entries_in(bench.state_dir() + "/journal");
    ASSERT_EQ(left.size(), 1u) << cut.out;
    const std::string account = "The journal keeps entry " + id_of(left[0]) +
                                ": the fw --erase of 0x6000 bytes at 0x0 of the ROM, 1 of 3 blocks finished.\n"
                                "To finish the write, run: wrenlo recover\n";
    EXPECT_TRUE(contains(cut.out, account)) << cut.out;
    EXPECT_EQ(cut.err, account);
  }
  {
    CartridgeBench clean;
    prepare_rom(clean);
    ASSERT_TRUE(clean.start_sim(with_files(clean, ROM_SIM)));
    ASSERT_EQ(clean.run(ERASE_WRITE).exit_status, 0);
    ASSERT_EQ(clean.stop_sim(), 0);
    unsigned long last = 0;
    for (const TranscriptFrame& f : clean.transcript()) last = std::max(last, f.frame);
    CartridgeBench bench;
    prepare_rom(bench);
    std::vector<std::string> options = with_files(bench, ROM_SIM);
    options.insert(options.end(), {"--interrupt-on-frame", std::to_string(last)});
    ASSERT_TRUE(bench.start_sim(options));
    const ProcessResult late = bench.run(ERASE_WRITE);
    ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    EXPECT_EQ(late.exit_status, 0) << late.out;
    EXPECT_TRUE(contains(late.out, "\nVerify OK.\n")) << late.out;
    EXPECT_TRUE(contains(late.out, "A stop was asked for during the last command; the run finished anyway.\n"))
        << late.out;
    EXPECT_EQ(read_file_bytes(bench.file("rom.bin")), intended_rom());
    EXPECT_EQ(entries_in(bench.state_dir() + "/journal"), std::vector<std::string>{});
  }
}

}  // namespace
