// The cartridge journal's store: an entry written whole or not at all (its
// file and folder synced, as a recording of the store's file calls shows,
// before it counts as written), its progress kept block by block, read back
// only when every part of it checks out, listed newest first, and moved
// aside, never deleted, when discarded.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cart/journal_entry.h"
#include "cart/save_backup.h"
#include "cart/save_copy_record.h"
#include "platform/platform.h"
#include "temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes pattern(std::size_t size, unsigned seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>((i * 31 + seed * 7 + (i >> 8)) & 0xFF);
  return bytes;
}

// Three blocks of 0x1000 over 0x2800 bytes at 0x4000: the last one short.
constexpr std::uint32_t BLOCK = 0x1000;
constexpr std::uint64_t LENGTH = 0x2800;

JournalEntry planned(JournalKind kind = JournalKind::erase_write) {
  JournalEntry entry;
  entry.kind = kind;
  entry.cartridge = {0x100000, 0x00C2'22F3, 1, 0xFFFF'0021, Bytes(0xC0, 0x5A)};
  entry.start = 0x4000;
  entry.length = LENGTH;
  entry.block_size = BLOCK;
  entry.block_count = 3;
  entry.has_old_data = true;
  entry.has_new_data = true;
  return entry;
}

struct State {
  TempDir dir;
  std::string path = dir.file("state");
  State() {
    make_dirs(path);
    chmod(path.c_str(), 0700);
  }
};

// Writes an entry of old and new data; the test fails where the store does.
JournalEntry write_entry(const State& state, const Bytes& old_data, const Bytes& new_data,
                         JournalEntry plan = planned()) {
  JournalDraft draft;
  std::string why;
  EXPECT_TRUE(start_journal_entry(state.path.c_str(), plan, &draft, &why)) << why;
  for (std::uint32_t i = 0; i < plan.block_count; ++i) {
    EXPECT_TRUE(add_journal_block(&draft, i, old_data.data() + i * BLOCK, new_data.data() + i * BLOCK, nullptr,
                                  nullptr, &why))
        << why;
  }
  EXPECT_TRUE(seal_journal_entry(&draft, &why)) << why;
  return draft.entry;
}

std::string name_of(const JournalEntry& entry) { return entry.path.substr(entry.path.rfind('/') + 1); }

bool read_back(const State& state, const std::string& name, JournalEntry* entry, std::string* why) {
  return read_journal_entry(state.path.c_str(), name.c_str(), entry, why);
}

const Bytes OLD = pattern(LENGTH, 1);
const Bytes NEW = pattern(LENGTH, 2);

TEST(JournalEntry, ReadsBackWhatWasWrittenWithItsProgress) {
  State state;
  JournalEntry written = write_entry(state, OLD, NEW);
  std::string why;
  ASSERT_TRUE(note_block_begun(&written, 0, &why)) << why;
  ASSERT_TRUE(note_block_finished(&written, 0, &why)) << why;
  ASSERT_TRUE(note_block_begun(&written, 1, &why)) << why;

  JournalEntry entry;
  ASSERT_TRUE(read_back(state, name_of(written), &entry, &why)) << why;
  EXPECT_EQ(entry.id, written.id);
  EXPECT_EQ(entry.kind, JournalKind::erase_write);
  EXPECT_EQ(entry.cartridge.rom_size, 0x100000u);
  EXPECT_EQ(entry.cartridge.rom_type, 0x00C222F3u);
  EXPECT_EQ(entry.cartridge.backup_type, 1u);
  EXPECT_EQ(entry.cartridge.cart_variant, 0xFFFF0021u);
  EXPECT_EQ(entry.cartridge.header, Bytes(0xC0, 0x5A));
  EXPECT_EQ(entry.start, 0x4000u);
  EXPECT_EQ(entry.length, LENGTH);
  EXPECT_EQ(entry.block_size, BLOCK);
  EXPECT_EQ(entry.created_ns, written.created_ns);
  EXPECT_EQ(entry.finished, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(entry.in_progress, 1);
  EXPECT_EQ(entry.new_blocks[2], fingerprint_of(NEW.data() + 2 * BLOCK, 0x800));
  for (std::uint32_t i = 0; i < 3; ++i) {
    Bytes block(journal_block_bytes(entry, i));
    ASSERT_TRUE(read_journal_block(entry, true, i, block.data(), &why)) << why;
    EXPECT_EQ(block, Bytes(NEW.begin() + i * BLOCK, NEW.begin() + i * BLOCK + block.size()));
    ASSERT_TRUE(read_journal_block(entry, false, i, block.data(), &why)) << why;
    EXPECT_EQ(block, Bytes(OLD.begin() + i * BLOCK, OLD.begin() + i * BLOCK + block.size()));
  }
  EXPECT_TRUE(check_journal_data(entry, &why)) << why;
  // Progress goes on from where the reread entry stands.
  EXPECT_FALSE(note_block_begun(&entry, 2, &why)) << "a second block begun before the first finished";
  ASSERT_TRUE(note_block_finished(&entry, 1, &why)) << why;
  ASSERT_TRUE(read_back(state, name_of(written), &entry, &why)) << why;
  EXPECT_EQ(entry.finished, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(entry.in_progress, -1);
}

// An entry that keeps only what finishes the change: the old blocks are
// known by fingerprint alone.
TEST(JournalEntry, KeepsOnlyTheDataItIsGiven) {
  State state;
  JournalEntry plan = planned(JournalKind::save_write);
  plan.has_old_data = false;
  JournalDraft draft;
  std::string why;
  ASSERT_TRUE(start_journal_entry(state.path.c_str(), plan, &draft, &why)) << why;
  for (std::uint32_t i = 0; i < 3; ++i) {
    const Fingerprint old_print = fingerprint_of(OLD.data() + i * BLOCK, journal_block_bytes(plan, i));
    ASSERT_TRUE(add_journal_block(&draft, i, nullptr, NEW.data() + i * BLOCK, &old_print, nullptr, &why)) << why;
  }
  ASSERT_TRUE(seal_journal_entry(&draft, &why)) << why;
  struct stat info {};
  ASSERT_EQ(stat(draft.entry.path.c_str(), &info), 0);
  EXPECT_LT(static_cast<std::uint64_t>(info.st_size), 96 + 0xC0 + LENGTH + 3 * 64 + 32 + 1);
  JournalEntry entry;
  ASSERT_TRUE(read_back(state, name_of(draft.entry), &entry, &why)) << why;
  EXPECT_EQ(entry.kind, JournalKind::save_write);
  EXPECT_FALSE(entry.has_old_data);
  EXPECT_EQ(entry.old_blocks[1], fingerprint_of(OLD.data() + BLOCK, BLOCK));
  Bytes block(BLOCK);
  EXPECT_FALSE(read_journal_block(entry, false, 0, block.data(), &why));
  EXPECT_TRUE(check_journal_data(entry, &why)) << why;
}

// The store's file calls, recorded in order, then passed to the platform's.
std::vector<std::string> calls_made;
std::FILE* recorded_create(const char* path) {
  calls_made.push_back(std::string("create ") + path);
  return platform_journal_calls().create_file(path);
}
std::FILE* recorded_open(const char* path) {
  calls_made.push_back(std::string("open ") + path);
  return platform_journal_calls().open_existing(path);
}
bool recorded_sync_file(std::FILE* file) {
  calls_made.push_back("sync file");
  return platform_journal_calls().sync_file(file);
}
bool failing_sync_directory = false;
bool recorded_sync_directory(const char* path) {
  calls_made.push_back(std::string("sync folder ") + path);
  if (failing_sync_directory) {
    errno = EIO;
    return false;
  }
  return platform_journal_calls().sync_directory(path);
}
bool recorded_move(const char* from, const char* to) {
  calls_made.push_back(std::string("move ") + from + " " + to);
  return platform_journal_calls().move_file(from, to);
}
void recorded_remove(const char* path) {
  calls_made.push_back(std::string("remove ") + path);
  platform_journal_calls().remove_file(path);
}
const JournalFileCalls RECORDING = {recorded_create, recorded_open,  recorded_sync_file,
                                    recorded_sync_directory, recorded_move, recorded_remove};

struct Recording {
  Recording() {
    calls_made.clear();
    failing_sync_directory = false;
    use_journal_calls(&RECORDING);
  }
  ~Recording() { use_journal_calls(nullptr); }
};

// Written whole: to a temporary name, synced, moved to its name, the
// folder synced; only then is it an entry. Each block's progress is synced
// before the next step.
TEST(JournalEntry, EntryAndFolderAreSyncedBeforeItCounts) {
  State state;
  Recording recording;
  JournalEntry entry = write_entry(state, OLD, NEW);
  const std::string folder = journal_directory(state.path.c_str());
  const std::string temp = folder + "/." + name_of(entry) + ".part";
  EXPECT_EQ(calls_made, (std::vector<std::string>{"create " + temp, "sync file", "move " + temp + " " + entry.path,
                                                  "sync folder " + folder}));
  EXPECT_EQ(list_directory(folder), std::vector<std::string>{name_of(entry)});
  calls_made.clear();
  std::string why;
  ASSERT_TRUE(note_block_begun(&entry, 0, &why)) << why;
  ASSERT_TRUE(note_block_finished(&entry, 0, &why)) << why;
  EXPECT_EQ(calls_made, (std::vector<std::string>{"open " + entry.path, "sync file", "open " + entry.path, "sync file"}));
}

// A folder that cannot be synced: the entry is not known to be on the
// disk, so there is none; nothing is left under either name.
TEST(JournalEntry, NoEntryWhenItsFolderCannotBeSynced) {
  State state;
  Recording recording;
  failing_sync_directory = true;
  JournalDraft draft;
  std::string why;
  ASSERT_TRUE(start_journal_entry(state.path.c_str(), planned(), &draft, &why)) << why;
  for (std::uint32_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(add_journal_block(&draft, i, OLD.data() + i * BLOCK, NEW.data() + i * BLOCK, nullptr, nullptr, &why));
  }
  EXPECT_FALSE(seal_journal_entry(&draft, &why));
  EXPECT_NE(why.find("cannot be written to the disk"), std::string::npos) << why;
  EXPECT_TRUE(list_directory(journal_directory(state.path.c_str())).empty());
}

// The save copy sw keeps goes through the same calls: the copy and its
// record each written to a temporary name and synced, then named (the
// record last: a copy with a record is whole), then the folder synced; one
// whose folder cannot be synced refuses the write and leaves neither.
TEST(JournalEntry, SaveCopyAndItsRecordAreSyncedBeforeTheyCount) {
  State state;
  Recording recording;
  CartInfo info;
  info.backup_type = 1;
  info.backup_name = "SRAM256K";
  info.rom_size = 0x40000;
  const SaveCopyRecord record = save_copy_record(info, Bytes(0xC0, 0x5A), 0x4000, OLD.data(), 0x2000);
  keep_save_copy(state.path.c_str(), OLD.data(), 0x2000, record);
  const std::string saves = state.path + "/saves";
  std::vector<std::string> names = list_directory(saves);
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);
  const std::string copy = saves + "/" + names[1];
  const std::string kept_record = saves + "/" + names[0];
  ASSERT_EQ(kept_record, record_path_of(copy));
  const std::string copy_part = saves + "/." + names[1] + ".part";
  const std::string record_part = saves + "/." + names[0] + ".part";
  EXPECT_EQ(calls_made, (std::vector<std::string>{"remove " + copy_part, "create " + copy_part, "sync file",
                                                  "remove " + record_part, "create " + record_part, "sync file",
                                                  "move " + copy_part + " " + copy,
                                                  "move " + record_part + " " + kept_record, "sync folder " + saves}));
  SaveCopyRecord read;
  bool missing = true;
  std::string why;
  ASSERT_TRUE(read_save_record(copy, &read, &missing, &why)) << why;
  EXPECT_TRUE(same_save_copy(read, record));
  EXPECT_EQ(read.backup, "SRAM256K");
  EXPECT_TRUE(copy_matches_record(copy, read, &why)) << why;
}

TEST(JournalEntry, NoSaveCopyWhenItsFolderCannotBeSynced) {
  State state;
  Recording recording;
  failing_sync_directory = true;
  CartInfo info;
  const SaveCopyRecord record = save_copy_record(info, Bytes(), 0, OLD.data(), 0x1000);
  const std::string saves = state.path + "/saves";
  EXPECT_EXIT(
      {
        dup2(2, 1);  // the run's messages go to standard output
        keep_save_copy(state.path.c_str(), OLD.data(), 0x1000, record);
      },
      ::testing::ExitedWithCode(255), "Can't keep a copy of the save in " + saves + " \\(Input/output error\\)");
  EXPECT_TRUE(list_directory(saves).empty());
}

// An entry with a block never added is not sealed, and leaves nothing.
TEST(JournalEntry, DraftMissingABlockLeavesNothing) {
  State state;
  JournalDraft draft;
  std::string why;
  ASSERT_TRUE(start_journal_entry(state.path.c_str(), planned(), &draft, &why)) << why;
  ASSERT_TRUE(add_journal_block(&draft, 0, OLD.data(), NEW.data(), nullptr, nullptr, &why));
  EXPECT_FALSE(seal_journal_entry(&draft, &why));
  EXPECT_TRUE(list_directory(journal_directory(state.path.c_str())).empty());
}

void truncate_to(const std::string& path, std::size_t size) { ASSERT_EQ(truncate(path.c_str(), size), 0); }
void flip_byte(const std::string& path, std::size_t at) {
  Bytes bytes = read_file_bytes(path);
  ASSERT_LT(at, bytes.size());
  bytes[at] ^= 0x01;
  write_file_bytes(path, bytes);
}

// Damaged, cut short or edited: never read as an entry. A last progress
// record cut short or torn is a write a stop interrupted: the entry stands
// as it was before it.
TEST(JournalEntry, DamagedEntriesAreRefused) {
  // Sizes: head 96, header 0xC0, old and new data 0x2800 each, prints
  // 3 * 64, checksum 32: 0x5360 bytes, then 16 per record.
  constexpr std::size_t DATA_AT = 96 + 0xC0;
  constexpr std::size_t SEALED = DATA_AT + 2 * LENGTH + 3 * 64 + 32;
  struct Case {
    const char* what;
    void (*spoil)(const std::string& path);
    const char* why;  // "" when the entry still reads, as before the spoiling write
  };
  const Case cases[] = {
      {"empty", [](const std::string& p) { truncate_to(p, 0); }, "it is cut short"},
      {"cut in its head", [](const std::string& p) { truncate_to(p, 50); }, "it is cut short"},
      {"cut in its data", [](const std::string& p) { truncate_to(p, DATA_AT + 0x1000); }, "it is cut short"},
      {"cut in its checksum", [](const std::string& p) { truncate_to(p, SEALED - 1); }, "it is cut short"},
      {"not an entry", [](const std::string& p) { flip_byte(p, 0); }, "it is not a journal entry"},
      {"a later layout", [](const std::string& p) { flip_byte(p, 8); },
       "it has layout version 3, this wrenlo reads versions 1 to 2"},
      {"its range edited", [](const std::string& p) { flip_byte(p, 41); }, "its checksum does not match"},
      {"its header edited", [](const std::string& p) { flip_byte(p, 100); }, "its checksum does not match"},
      {"a fingerprint edited", [](const std::string& p) { flip_byte(p, SEALED - 40); }, "its checksum does not match"},
      {"its block count edited", [](const std::string& p) { flip_byte(p, 60); }, "its head is damaged"},
      {"a progress record cut short", [](const std::string& p) { truncate_to(p, SEALED + 16 + 7); }, ""},
      {"the last record torn", [](const std::string& p) { flip_byte(p, SEALED + 16 + 13); }, ""},
      {"a record before the last damaged", [](const std::string& p) { flip_byte(p, SEALED + 4); },
       "its progress is damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    State state;
    JournalEntry written = write_entry(state, OLD, NEW);
    std::string why;
    ASSERT_TRUE(note_block_begun(&written, 0, &why)) << why;
    ASSERT_TRUE(note_block_finished(&written, 0, &why)) << why;
    c.spoil(written.path);
    JournalEntry entry;
    const bool read = read_back(state, name_of(written), &entry, &why);
    if (c.why[0] == '\0') {
      ASSERT_TRUE(read) << why;
      EXPECT_EQ(entry.in_progress, 0) << "the finished block counts though its record is not whole";
      EXPECT_EQ(entry.finished, (std::vector<bool>{false, false, false}));
    } else {
      EXPECT_FALSE(read);
      EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
    }
  }
}

// An undo's progress (recover --undo of an sw) is kept as the change's is,
// block by block, and read back beside it; once an undo has begun, the
// change's own progress takes no more records. Only an entry that keeps the
// old data can be undone, and only in a layout that knows the undo's
// records (a version 1 entry is read as before and takes none).
TEST(JournalEntry, AnUndosProgressIsKeptBesideTheChanges) {
  State state;
  JournalEntry written = write_entry(state, OLD, NEW, planned(JournalKind::save_write));
  EXPECT_EQ(written.layout, 2u);
  std::string why;
  ASSERT_TRUE(note_block_begun(&written, 0, &why)) << why;
  ASSERT_TRUE(note_block_finished(&written, 0, &why)) << why;
  ASSERT_TRUE(note_block_begun(&written, 1, &why)) << why;
  ASSERT_TRUE(note_undo_begun(&written, 0, &why)) << why;
  EXPECT_FALSE(note_undo_begun(&written, 1, &why)) << "a second block put back before the first";
  ASSERT_TRUE(note_undo_finished(&written, 0, &why)) << why;
  ASSERT_TRUE(note_undo_begun(&written, 1, &why)) << why;
  EXPECT_FALSE(note_block_finished(&written, 1, &why)) << "the change went on after its undo began";

  JournalEntry entry;
  ASSERT_TRUE(read_back(state, name_of(written), &entry, &why)) << why;
  EXPECT_EQ(entry.finished, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(entry.in_progress, 1);
  EXPECT_TRUE(entry.undoing);
  EXPECT_EQ(entry.undone, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(entry.undo_in_progress, 1);
  EXPECT_EQ(journal_blocks_done(entry, true), 1u);
  // The undo goes on from where the reread entry stands.
  ASSERT_TRUE(note_undo_finished(&entry, 1, &why)) << why;
  ASSERT_TRUE(note_undo_begun(&entry, 2, &why)) << why;
  ASSERT_TRUE(read_back(state, name_of(written), &entry, &why)) << why;
  EXPECT_EQ(entry.undone, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(entry.undo_in_progress, 2);
  EXPECT_EQ(entry.finished, (std::vector<bool>{true, false, false})) << "the change's progress moved";

  // No old data, nothing to put back.
  JournalEntry plan = planned(JournalKind::save_write);
  plan.has_old_data = false;
  JournalDraft draft;
  ASSERT_TRUE(start_journal_entry(state.path.c_str(), plan, &draft, &why)) << why;
  for (std::uint32_t i = 0; i < 3; ++i) {
    const Fingerprint old_print = fingerprint_of(OLD.data() + i * BLOCK, journal_block_bytes(plan, i));
    ASSERT_TRUE(add_journal_block(&draft, i, nullptr, NEW.data() + i * BLOCK, &old_print, nullptr, &why)) << why;
  }
  ASSERT_TRUE(seal_journal_entry(&draft, &why)) << why;
  EXPECT_FALSE(note_undo_begun(&draft.entry, 0, &why));

  // A version 1 entry: its version set and its checksum made again over
  // the head, the header bytes and the fingerprints, as that layout has it.
  State old_state;
  const JournalEntry first = write_entry(old_state, OLD, NEW, planned(JournalKind::save_write));
  Bytes bytes = read_file_bytes(first.path);
  bytes[8] = 1;
  constexpr std::size_t PRINTS_AT = 96 + 0xC0 + 2 * LENGTH;
  Bytes covered(bytes.begin(), bytes.begin() + 96 + 0xC0);
  covered.insert(covered.end(), bytes.begin() + PRINTS_AT, bytes.begin() + PRINTS_AT + 3 * 64);
  const Fingerprint checksum = fingerprint_of(covered.data(), covered.size());
  std::copy(checksum.begin(), checksum.end(), bytes.begin() + PRINTS_AT + 3 * 64);
  write_file_bytes(first.path, bytes);
  ASSERT_TRUE(read_back(old_state, name_of(first), &entry, &why)) << why;
  EXPECT_EQ(entry.layout, 1u);
  ASSERT_TRUE(note_block_begun(&entry, 0, &why)) << why;
  EXPECT_FALSE(note_undo_begun(&entry, 0, &why));
  ASSERT_TRUE(read_back(old_state, name_of(first), &entry, &why)) << why;
  EXPECT_EQ(entry.in_progress, 0);
  EXPECT_FALSE(entry.undoing);
}

// The data is checked by its fingerprints, block by block: a damaged block
// is found, and never handed out.
TEST(JournalEntry, DamagedDataIsFoundByItsFingerprint) {
  State state;
  const JournalEntry written = write_entry(state, OLD, NEW);
  flip_byte(written.path, 96 + 0xC0 + LENGTH + BLOCK + 5);  // new data, block 1
  JournalEntry entry;
  std::string why;
  ASSERT_TRUE(read_back(state, name_of(written), &entry, &why)) << why;
  EXPECT_FALSE(check_journal_data(entry, &why));
  EXPECT_NE(why.find("block 1 of the journal entry"), std::string::npos) << why;
  Bytes block(BLOCK);
  EXPECT_TRUE(read_journal_block(entry, true, 0, block.data(), &why)) << why;
  EXPECT_FALSE(read_journal_block(entry, true, 1, block.data(), &why));
}

// Only an entry's exact name, directly in the journal folder, of the
// user's own, is an entry: a copy elsewhere, a name with more in it, an
// entry given another entry's name are not.
TEST(JournalEntry, OnlyAnEntryOfItsOwnNameInTheJournalFolderIsOne) {
  State state;
  const JournalEntry written = write_entry(state, OLD, NEW);
  const std::string folder = journal_directory(state.path.c_str());
  const std::string name = name_of(written);
  std::string why;
  JournalEntry entry;
  EXPECT_TRUE(journal_entry_at(state.path.c_str(), written.path.c_str(), &entry, &why)) << why;

  make_dirs(state.dir.file("elsewhere"));
  const std::string outside = state.dir.file("elsewhere/" + name);
  write_file_bytes(outside, read_file_bytes(written.path));
  EXPECT_FALSE(journal_entry_at(state.path.c_str(), outside.c_str(), &entry, &why));
  EXPECT_EQ(why, "not in the journal folder " + folder);

  const Bytes bytes = read_file_bytes(written.path);
  const std::string renamed = "entry-20200101-000000-0badcafe.journal";
  const std::string odd_names[] = {name + ".bak", "x" + name, name + "~", "." + name + ".part",
                                   "entry-20200101-000000-0BADCAFE.journal", "entry-2020010-0000000-0badcafe.journal"};
  for (const std::string& odd : odd_names) write_file_bytes(folder + "/" + odd, bytes);
  write_file_bytes(folder + "/" + renamed, bytes);
  for (const std::string& odd : odd_names) {
    SCOPED_TRACE(odd);
    EXPECT_FALSE(journal_entry_at(state.path.c_str(), (folder + "/" + odd).c_str(), &entry, &why));
    EXPECT_EQ(why, "not the name of a journal entry");
  }
  EXPECT_FALSE(read_back(state, renamed, &entry, &why));
  EXPECT_EQ(why, "its name is not the one it was given");

  const std::vector<ListedEntry> listed = list_journal_entries(state.path.c_str());
  ASSERT_EQ(listed.size(), 2u);  // the entry, and the renamed copy (refused)
  EXPECT_EQ(listed[0].name, name);
  EXPECT_TRUE(listed[0].valid);
  EXPECT_EQ(listed[1].name, renamed);
  EXPECT_FALSE(listed[1].valid);
}

// Newest first, damaged ones listed with why; a discarded entry is moved
// aside whole and listed no more.
TEST(JournalEntry, ListsNewestFirstAndDiscardsByMovingAside) {
  State state;
  std::vector<std::string> names;
  for (unsigned seed = 0; seed < 3; ++seed) names.push_back(name_of(write_entry(state, OLD, pattern(LENGTH, 10 + seed))));
  std::vector<ListedEntry> listed = list_journal_entries(state.path.c_str());
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].name, names[2]);
  EXPECT_EQ(listed[1].name, names[1]);
  EXPECT_EQ(listed[2].name, names[0]);

  const Bytes kept = read_file_bytes(listed[1].entry.path);
  std::string why;
  ASSERT_TRUE(discard_journal_entry(state.path.c_str(), listed[1].entry, &why)) << why;
  EXPECT_EQ(read_file_bytes(discarded_directory(state.path.c_str()) + "/" + names[1]), kept);
  listed = list_journal_entries(state.path.c_str());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].name, names[2]);
  EXPECT_EQ(listed[1].name, names[0]);
}

// A state directory another user could write holds no entry of trust:
// none is written there, none read from it.
TEST(JournalEntry, StateDirectoryOthersMayWriteIsRefused) {
  State state;
  const JournalEntry written = write_entry(state, OLD, NEW);
  ASSERT_EQ(chmod(state.path.c_str(), 0777), 0);
  JournalEntry entry;
  std::string why;
  EXPECT_FALSE(read_back(state, name_of(written), &entry, &why));
  EXPECT_NE(why.find("is not yours alone (writable by others than its owner (mode 0777))"), std::string::npos) << why;
  JournalDraft draft;
  EXPECT_FALSE(start_journal_entry(state.path.c_str(), planned(), &draft, &why));
  EXPECT_EQ(list_directory(journal_directory(state.path.c_str())), std::vector<std::string>{name_of(written)});
}

// A ROM-sized entry (32 MiB, both data) goes through one block at a time.
TEST(JournalEntry, RomSizedEntryStreamsBlockByBlock) {
  State state;
  JournalEntry plan = planned();
  plan.start = 0;
  plan.length = 32u << 20;
  plan.block_size = 0x10000;
  plan.block_count = 512;
  plan.cartridge.header.clear();
  JournalDraft draft;
  std::string why;
  ASSERT_TRUE(start_journal_entry(state.path.c_str(), plan, &draft, &why)) << why;
  Bytes old_block(plan.block_size);
  Bytes new_block(plan.block_size);
  for (std::uint32_t i = 0; i < plan.block_count; ++i) {
    old_block.assign(plan.block_size, static_cast<unsigned char>(i));
    new_block.assign(plan.block_size, static_cast<unsigned char>(~i));
    ASSERT_TRUE(add_journal_block(&draft, i, old_block.data(), new_block.data(), nullptr, nullptr, &why)) << why;
  }
  ASSERT_TRUE(seal_journal_entry(&draft, &why)) << why;
  JournalEntry entry;
  ASSERT_TRUE(read_back(state, name_of(draft.entry), &entry, &why)) << why;
  EXPECT_TRUE(check_journal_data(entry, &why)) << why;
  ASSERT_TRUE(read_journal_block(entry, true, 511, new_block.data(), &why)) << why;
  EXPECT_EQ(new_block, Bytes(plan.block_size, static_cast<unsigned char>(~511u)));
}

}  // namespace
