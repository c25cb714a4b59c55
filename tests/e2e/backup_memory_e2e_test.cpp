// The backup memory commands end to end: the real binary against the
// simulator, for every kind of backup memory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "cartridge_bench.h"
#include "dump_facts.h"

namespace {

const std::string ROM_LINE = "FLASH ROM SIZE=0x100000\n";

std::string hex_number(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

// The save copies in a folder (each has its record beside it, .json).
std::vector<std::string> copies_in(const std::string& folder) {
  std::vector<std::string> copies;
  for (const std::string& name : list_directory(folder)) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".sav") == 0) copies.push_back(name);
  }
  return copies;
}

std::string command(std::uint32_t code, std::uint32_t address, std::uint32_t block) {
  return hex_number(code) + " " + hex_number(address) + " " + hex_number(block) + " 0";
}

// Write a whole save, read it back: the commands, addresses and blocks of
// each kind, and the backup line of the identification.
TEST(BackupMemory, WriteAndReadBackForEachBackupType) {
  struct Case {
    unsigned type, variant;
    std::string name;
    unsigned size, block;
    std::uint32_t read_code, read_base, write_code;
  };
  const Case cases[] = {
      {1, 0, "SRAM256K", 0x8000, 0x1000, 0xFFFF000D, 0, 0xFFFF0010},
      {2, 0, "SRAM2M", 0x40000, 0x1000, 0xFFFF000D, 0, 0xFFFF0010},
      {2, 2, "SRAM8M", 0x100000, 0x1000, 0xFFFF000D, 0, 0xFFFF0010},
      {3, 0, "FLASH512K", 0x10000, 0x1000, 0xFFFF000D, 0, 0xFFFF0011},
      {4, 0, "EEP4K", 0x200, 0x200, 0xFFFF000E, 0, 0xFFFF000F},
      {5, 0, "EEP64K", 0x2000, 0x2000, 0xFFFF000E, 0, 0xFFFF000F},
      {6, 0, "FLASH1M", 0x20000, 0x1000, 0xFFFF000D, 0, 0xFFFF0011},
      {7, 0, "FLASH8M", 0xFE000, 0x2000, 0xFFFF0006, 0x09F00000, 0xFFFF0011},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CartridgeBench bench;
    const ByteVector data = pattern_of(c.size, c.type + c.variant);
    write_file_bytes(bench.file("data.bin"), data);
    ASSERT_TRUE(bench.start_sim({"--rom-size", "1m", "--backup-type", std::to_string(c.type), "--cart-variant",
                                 std::to_string(c.variant), "--save", bench.file("save.bin")}))
        << bench.sim_errors();
    const std::string id = BANNER_LINE + ROM_LINE + c.name + " SIZE=0x" + hex_number(c.size) + "\n";
    const unsigned blocks = c.size / c.block;

    // The save's own backup has a test of its own below.
    ProcessResult write = bench.run({"sw", "data.bin", "--no-backup"});
    // The blocks it replaces are read for the journal's entry first.
    EXPECT_EQ(with_entry_ids_masked(write.out), id + std::string(blocks, 'R') + "\n" + RECORDED_LINE + "0x" +
                                                    hex_number(c.size) + " bytes writeing.\n" +
                                                    std::string(blocks, 'W') + std::string(blocks, 'V') +
                                                    "\nVerify OK.\n" + hash_line(data));
    EXPECT_EQ(write.exit_status, 0);
    ProcessResult read = bench.run({"sr", "back.bin"});
    EXPECT_EQ(read.out, id + "0x" + hex_number(c.size) + " bytes reading.\n" + std::string(blocks, 'R') + "\n" +
                            hash_line(data));
    EXPECT_EQ(read.exit_status, 0);
    ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();

    EXPECT_EQ(read_file_bytes(bench.file("back.bin")), data);
    ByteVector save = read_file_bytes(bench.file("save.bin"));
    save.resize(c.size);
    EXPECT_EQ(save, data);

    // The identification, the ROM header's read and one read per block for
    // the journal, one write per block, then one read per block for the read-back.
    const std::vector<std::string> written = loader_commands(bench.transcript(), 1);
    ASSERT_EQ(written.size(), 4 + 3 * blocks);
    EXPECT_EQ(written[3], "FFFF0012 8000000 C0 0");  // the ROM header that binds the entry
    EXPECT_EQ(written[4], command(c.read_code, c.read_base, c.block));
    EXPECT_EQ(written[4 + blocks], command(c.write_code, 0, c.block));
    EXPECT_EQ(written[3 + 2 * blocks], command(c.write_code, c.size - c.block, c.block));
    EXPECT_EQ(written[4 + 2 * blocks], command(c.read_code, c.read_base, c.block));
    EXPECT_EQ(written.back(), command(c.read_code, c.read_base + c.size - c.block, c.block));
    const std::vector<std::string> read_back = loader_commands(bench.transcript(), 2);
    ASSERT_EQ(read_back.size(), 1 + blocks);
    EXPECT_EQ(read_back[1], command(c.read_code, c.read_base, c.block));
    EXPECT_EQ(read_back.back(), command(c.read_code, c.read_base + c.size - c.block, c.block));
  }
}

TEST(BackupMemory, PartOfTheSaveAtAnOffset) {
  CartridgeBench bench;
  const ByteVector save = pattern_of(0x8000, 11);
  write_file_bytes(bench.file("save.bin"), save);
  const ByteVector data = pattern_of(0x2000, 12);
  write_file_bytes(bench.file("data.bin"), data);
  ASSERT_TRUE(bench.start_sim(
      {"--rom-size", "1m", "--backup-type", "1", "--save", bench.file("save.bin"), "--loader-resident"}))
      << bench.sim_errors();
  const std::string id = BANNER_LINE + ROM_LINE + "SRAM256K SIZE=0x8000\n";

  // A read of part of a block brings the whole block over the link, and
  // exactly the bytes asked for into the file.
  ProcessResult read = bench.run({"sr", "part.bin", "0x1000", "0x100"});
  EXPECT_EQ(read.out, id + "0x100 bytes reading.\nR\n" + hash_line(ByteVector(save.begin() + 0x1000, save.begin() + 0x1100)));
  EXPECT_EQ(read_file_bytes(bench.file("part.bin")), ByteVector(save.begin() + 0x1000, save.begin() + 0x1100));

  // A write that runs past the end of the device is cut to it.
  ProcessResult write = bench.run({"sw", "data.bin", "0x7000", "-1", "--no-backup"});
  EXPECT_EQ(with_entry_ids_masked(write.out), id + "Write size is longer than device.\nR\n" + RECORDED_LINE +
                                                  "0x1000 bytes writeing.\nWV\nVerify OK.\n" +
                           hash_line(ByteVector(data.begin(), data.begin() + 0x1000)));
  EXPECT_EQ(write.exit_status, 0);

  // A length past the end of the file is cut to the file: the rest of the
  // block keeps what the save held, nothing is wiped.
  write_file_bytes(bench.file("short.bin"), {1, 2, 3});
  ProcessResult padded = bench.run({"sw", "short.bin", "0", "4k", "--no-backup"});
  // The hash is of the file's three bytes, not of the block they went in.
  EXPECT_EQ(with_entry_ids_masked(padded.out), id + "Write size is larger than file size.\nR\n" + RECORDED_LINE +
                                                   "0x3 bytes writeing.\nWV\nVerify OK.\n" +
                            hash_line({1, 2, 3}));
  EXPECT_EQ(padded.exit_status, 0);

  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  ByteVector expected = save;
  std::copy(data.begin(), data.begin() + 0x1000, expected.begin() + 0x7000);
  std::copy_n(ByteVector{1, 2, 3}.begin(), 3, expected.begin());
  EXPECT_EQ(read_file_bytes(bench.file("save.bin")), expected);
  EXPECT_EQ(loader_commands(bench.transcript(), 1)[1], "FFFF000D 1000 1000 0");
  // The ROM header and the block read for the journal, then the write.
  EXPECT_EQ(loader_commands(bench.transcript(), 2)[1], "FFFF0012 8000000 C0 0");
  EXPECT_EQ(loader_commands(bench.transcript(), 2)[2], "FFFF000D 7000 1000 0");
  EXPECT_EQ(loader_commands(bench.transcript(), 2)[3], "FFFF0010 7000 1000 0");
}

// A cartridge without save memory: both commands refuse, and no empty
// backup file is left behind as if it were one.
TEST(BackupMemory, WithoutBackupMemory) {
  CartridgeBench bench;
  write_file_bytes(bench.file("data.bin"), pattern_of(0x1000, 1));
  ASSERT_TRUE(bench.start_sim({"--rom-size", "1m", "--loader-resident"})) << bench.sim_errors();
  ProcessResult read = bench.run({"sr", "out.bin"});
  EXPECT_EQ(read.out, BANNER_LINE + ROM_LINE + "This cartridge has no save memory; nothing was read.\n");
  EXPECT_EQ(read.exit_status, 255);
  EXPECT_FALSE(file_exists(bench.file("out.bin")));
  ProcessResult write = bench.run({"sw", "data.bin"});
  EXPECT_EQ(write.out, BANNER_LINE + ROM_LINE + "This cartridge has no save memory; nothing was written.\n");
  EXPECT_EQ(write.exit_status, 255);
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  for (unsigned connection : {1u, 2u})
    EXPECT_EQ(loader_commands(bench.transcript(), connection), std::vector<std::string>{"FFFF0021 0 0 0"});
}

// A start or length off the block boundary ends the run before anything
// is sent to the loader; the save is untouched.
TEST(BackupMemory, BlockBoundaryRule) {
  struct Case {
    unsigned type;
    unsigned file_size;
    std::vector<std::string> numbers;
    std::string printed;  // from the backup line on
  };
  const Case cases[] = {
      {3, 0x2000, {"0x100", "-1"}, "FLASH512K SIZE=0x10000\nSAVE read size and offset must be 0x1000 boundary.\n"},
      {1, 0x7FFF, {"0", "0x7FFF"}, "SRAM256K SIZE=0x8000\nSAVE read size and offset must be 0x1000 boundary.\n"},
      {1,
       0x9000,
       {"0x800", "-1"},
       "SRAM256K SIZE=0x8000\nWrite size is longer than device.\nSAVE read size and offset must be 0x1000 boundary.\n"},
      {4, 0x200, {"0", "0x100"}, "EEP4K SIZE=0x200\nSAVE read size and offset must be 0x200 boundary.\n"},
      {7, 0x2000, {"0x1000", "-1"}, "FLASH8M SIZE=0xFE000\nSAVE read size and offset must be 0x2000 boundary.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    CartridgeBench bench;
    const ByteVector save = pattern_of(0x1000, 3);
    write_file_bytes(bench.file("save.bin"), save);
    write_file_bytes(bench.file("data.bin"), pattern_of(c.file_size, 4));
    ASSERT_TRUE(bench.start_sim({"--rom-size", "1m", "--backup-type", std::to_string(c.type), "--save",
                                 bench.file("save.bin"), "--loader-resident"}))
        << bench.sim_errors();
    std::vector<std::string> args = {"sw", "data.bin"};
    args.insert(args.end(), c.numbers.begin(), c.numbers.end());
    ProcessResult result = bench.run(args);
    EXPECT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    EXPECT_EQ(result.out, BANNER_LINE + ROM_LINE + c.printed);
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_EQ(loader_commands(bench.transcript(), 1), std::vector<std::string>{"FFFF0021 0 0 0"});
    ByteVector now = read_file_bytes(bench.file("save.bin"));
    now.resize(save.size());
    EXPECT_EQ(now, save);
  }
}

// A file that ends inside a block is written like a length past the end of
// the file: its bytes, and the rest of that block as the save held it.
TEST(BackupMemory, FileEndingInsideABlock) {
  CartridgeBench bench;
  const ByteVector save = pattern_of(0x8000, 3);
  const ByteVector data = pattern_of(0x1801, 4);
  write_file_bytes(bench.file("save.bin"), save);
  write_file_bytes(bench.file("data.bin"), data);
  ASSERT_TRUE(bench.start_sim(
      {"--rom-size", "1m", "--backup-type", "1", "--save", bench.file("save.bin"), "--loader-resident"}))
      << bench.sim_errors();
  ProcessResult result = bench.run({"sw", "data.bin", "--no-backup"});
  EXPECT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  EXPECT_EQ(with_entry_ids_masked(result.out), BANNER_LINE + ROM_LINE + "SRAM256K SIZE=0x8000\nRR\n" + RECORDED_LINE +
                                                   "0x1801 bytes writeing.\nWWVV\nVerify OK.\n" +
                            hash_line(data));
  EXPECT_EQ(result.exit_status, 0);
  ByteVector expected = save;
  std::copy(data.begin(), data.end(), expected.begin());
  EXPECT_EQ(read_file_bytes(bench.file("save.bin")), expected);
}

// sw keeps the blocks it replaces in the state directory before it writes,
// once per content; --no-backup keeps none; a copy that cannot be kept
// refuses the write before anything is sent.
TEST(BackupMemory, SaveWriteKeepsACopyOfWhatItReplaces) {
  CartridgeBench bench;
  const ByteVector save = pattern_of(0x8000, 5);
  write_file_bytes(bench.file("save.bin"), save);
  write_file_bytes(bench.file("data.bin"), pattern_of(0x1800, 6));
  write_file_bytes(bench.file("same.bin"), slice(save, 0x1000, 0x3000));
  write_file_bytes(bench.file("not-a-folder"), {1});
  ASSERT_TRUE(bench.start_sim(
      {"--rom-size", "1m", "--backup-type", "1", "--save", bench.file("save.bin"), "--loader-resident"}))
      << bench.sim_errors();
  const std::string saves = bench.state_dir() + "/saves";
  const std::string id = BANNER_LINE + ROM_LINE + "SRAM256K SIZE=0x8000\n";

  // Blocks 1 and 2 (the file ends inside block 2): kept whole, named by the
  // time and their CRC32, readable by the user alone.
  ProcessResult first = bench.run({"sw", "data.bin", "0x1000", "0x2000"});
  EXPECT_EQ(first.exit_status, 0) << first.out;
  std::vector<std::string> kept = copies_in(saves);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(list_directory(saves).size(), 2u) << "no record beside the copy";
  EXPECT_TRUE(std::regex_match(kept[0], std::regex("save-[0-9]{8}-[0-9]{6}-[0-9A-F]{8}\\.sav"))) << kept[0];
  std::string crc = crc32_of(slice(save, 0x1000, 0x3000));
  for (char& c : crc) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_NE(kept[0].find("-" + crc + ".sav"), std::string::npos) << kept[0];
  EXPECT_EQ(read_file_bytes(saves + "/" + kept[0]), slice(save, 0x1000, 0x3000));
  struct stat info;
  ASSERT_EQ(stat((saves + "/" + kept[0]).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(saves.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(with_entry_ids_masked(first.out), with_entry_ids_masked(id + "Write size is larger than file size.\nKeeping a copy of the 0x2000 bytes of the save this write replaces.\nRR\n" +
                           "The save as it is now is kept in " + saves + "/" + kept[0] + ".\n" +
                           "To put these 0x2000 bytes back at 0x1000 of the save: wrenlo sw " + saves + "/" + kept[0] + "\n") + RECORDED_LINE +
                           "0x1800 bytes writeing.\nWWVV\nVerify OK.\n" + hash_line(pattern_of(0x1800, 6)));

  // Putting the old blocks back: what is replaced now is new, and kept too;
  // a later write over the same old content finds it kept already.
  ProcessResult back = bench.run({"sw", saves + "/" + kept[0], "0x1000", "0x2000"});
  EXPECT_EQ(back.exit_status, 0) << back.out;
  EXPECT_EQ(copies_in(saves).size(), 2u);
  ProcessResult again = bench.run({"sw", "same.bin", "0x1000", "0x2000"});
  EXPECT_EQ(again.exit_status, 0) << again.out;
  EXPECT_NE(again.out.find("The save as it is now was kept before, in " + saves + "/"), std::string::npos)
      << again.out;
  EXPECT_EQ(copies_in(saves).size(), 2u);

  ProcessResult without = bench.run({"sw", "data.bin", "--no-backup"});
  EXPECT_EQ(without.exit_status, 0) << without.out;
  EXPECT_EQ(without.out.find("Keeping a copy"), std::string::npos) << without.out;
  EXPECT_EQ(copies_in(saves).size(), 2u);
  const ByteVector before_refusal = read_file_bytes(bench.file("save.bin"));

  // The state directory cannot be made: refused before the first block is written.
  ProcessOptions blocked;
  blocked.working_directory = bench.path();
  blocked.environment = {{"WRENLO_ROOT", bench.file("root")},
                         {"WRENLO_CABLE", bench.sim_socket()},
                         {"XDG_STATE_HOME", bench.file("not-a-folder")}};
  ProcessResult refused = run_wrenlo({"sw", "data.bin"}, blocked);
  EXPECT_EQ(refused.exit_status, 255);
  EXPECT_NE(refused.out.find("Can't keep a copy of the save in " + bench.file("not-a-folder") +
                             "/wrenlo/saves (Not a directory); nothing was written. --no-backup writes without a "
                             "copy.\n"),
            std::string::npos)
      << refused.out;
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  EXPECT_EQ(read_file_bytes(bench.file("save.bin")), before_refusal);
  const std::vector<std::string> refused_commands = loader_commands(bench.transcript(), 6);
  for (std::size_t i = 1; i < refused_commands.size(); ++i)
    EXPECT_EQ(refused_commands[i].rfind("FFFF000D", 0), 0u) << refused_commands[i];  // reads only
}

// ---- Save copies that know where they came from ----

const ByteVector ROM_A = image_with_header("WRENLO TEST", "AWRE", "01", 2, 0x40000);
const ByteVector SAVE_A = pattern_of(0x8000, 81);
const ByteVector X8K = pattern_of(0x2000, 82);

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Cartridge A (a ROM with a header, an SRAM256K save) and the copy that
// `sw x8k.bin 0x4000 0x2000` keeps of the blocks it replaces.
struct CopyBed {
  CartridgeBench bench;
  ProcessResult kept_run;
  std::string copy, record;

  std::vector<std::string> cartridge_a() {
    return {"--rom", bench.file("rom-a.bin"), "--backup-type", "1", "--save", bench.file("save-a.bin"),
            "--loader-resident"};
  }
  std::string saves() const { return bench.state_dir() + "/saves"; }
  // False (with the reason in `kept_run`) when the copy was not kept.
  bool keep_copy() {
    write_file_bytes(bench.file("rom-a.bin"), ROM_A);
    write_file_bytes(bench.file("save-a.bin"), SAVE_A);
    write_file_bytes(bench.file("x8k.bin"), X8K);
    if (!bench.start_sim(cartridge_a())) return false;
    kept_run = bench.run({"sw", "x8k.bin", "0x4000", "0x2000"});
    if (bench.stop_sim() != 0 || kept_run.exit_status != 0) return false;
    for (const std::string& name : list_directory(saves())) {
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".sav") == 0) copy = saves() + "/" + name;
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) record = saves() + "/" + name;
    }
    return list_directory(saves()).size() == 2 && !copy.empty() && record == copy.substr(0, copy.size() - 4) + ".json";
  }
};

// The copy is the plain bytes, its record says where they belong and on
// which cartridge; a plain `sw COPY` (the command the run printed) puts them
// back at 0x4000 and changes nothing else of the save.
TEST(SaveCopies, PlainSwPutsTheCopyBackWhereItCameFrom) {
  CopyBed bed;
  ASSERT_TRUE(bed.keep_copy()) << bed.kept_run.out << bed.bench.sim_errors();
  const ByteVector old_blocks = slice(SAVE_A, 0x4000, 0x6000);
  EXPECT_EQ(read_file_bytes(bed.copy), old_blocks);
  const std::string restore = "wrenlo sw " + bed.copy;
  EXPECT_NE(bed.kept_run.out.find("The save as it is now is kept in " + bed.copy +
                                  ".\nTo put these 0x2000 bytes back at 0x4000 of the save: " + restore + "\n"),
            std::string::npos)
      << bed.kept_run.out;
  struct stat info;
  ASSERT_EQ(stat(bed.record.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const ByteVector text = read_file_bytes(bed.record);
  const nlohmann::json record = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  ASSERT_FALSE(record.is_discarded()) << std::string(text.begin(), text.end());
  EXPECT_EQ(record["save"]["offset"], 0x4000);
  EXPECT_EQ(record["save"]["length"], 0x2000);
  EXPECT_EQ(record["save"]["backup_type"], 1);
  EXPECT_EQ(record["save"]["backup"], "SRAM256K");
  EXPECT_EQ(record["cartridge"]["rom_size"], 0x40000);
  EXPECT_EQ(record["cartridge"]["header"]["title"], "WRENLO TEST");
  EXPECT_EQ(record["cartridge"]["header"]["game_code"], "AWRE");
  EXPECT_EQ(record["cartridge"]["header"]["maker"], "01");
  EXPECT_EQ(record["cartridge"]["header"]["version"], 2);
  EXPECT_EQ(record["cartridge"]["header"]["complement"], ROM_A[0xBD]);
  EXPECT_EQ(record["data"]["crc32"], upper(crc32_of(old_blocks)));
  EXPECT_EQ(record["data"]["sha256"], sha256_of(old_blocks));

  ByteVector written = SAVE_A;
  std::copy(X8K.begin(), X8K.end(), written.begin() + 0x4000);
  ASSERT_EQ(read_file_bytes(bed.bench.file("save-a.bin")), written);
  // Each way of naming the copy: as printed (with --json), with the copy's
  // own numbers typed, and by its bare name from within the saves folder.
  const std::string bare = bed.copy.substr(bed.copy.rfind('/') + 1);
  const struct {
    std::vector<std::string> args;
    bool in_saves;
  } forms[] = {{{"sw", bed.copy, "--json"}, false}, {{"sw", bed.copy, "0x4000", "0x2000"}, false}, {{"sw", bare}, true}};
  for (const auto& form : forms) {
    SCOPED_TRACE(form.args[1] + (form.args.size() > 2 ? " " + form.args[2] : ""));
    write_file_bytes(bed.bench.file("save-a.bin"), written);
    ASSERT_TRUE(bed.bench.start_sim(bed.cartridge_a()));
    ProcessOptions options;
    options.working_directory = bed.saves();
    options.environment = {{"WRENLO_ROOT", bed.bench.file("root")},
                           {"WRENLO_CABLE", bed.bench.sim_socket()},
                           {"XDG_STATE_HOME", bed.bench.file("state")}};
    const ProcessResult back = form.in_saves ? run_wrenlo(form.args, options) : bed.bench.run(form.args);
    ASSERT_EQ(bed.bench.stop_sim(), 0) << bed.bench.sim_errors();
    EXPECT_EQ(back.exit_status, 0) << back.out;
    EXPECT_EQ(read_file_bytes(bed.bench.file("save-a.bin")), SAVE_A) << back.out;
    if (form.args.back() != "--json") continue;
    // What it replaced (the x8k bytes) is kept in turn, with its place.
    const nlohmann::json report = nlohmann::json::parse(back.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << back.out;
    const nlohmann::json& replaced = report["journal"]["save_copy_record"];
    EXPECT_EQ(replaced["offset"], 0x4000) << back.out;
    EXPECT_EQ(replaced["length"], 0x2000);
    EXPECT_EQ(replaced["backup"], "SRAM256K");
    EXPECT_EQ(replaced["cartridge"]["header"]["game_code"], "AWRE");
    EXPECT_EQ(replaced["crc32"], upper(crc32_of(X8K)));
    EXPECT_EQ(read_file_bytes(report["journal"]["save_copy"].get<std::string>()), X8K);
  }
}

// A copy goes back only as its record says, to its own cartridge, and only
// whole: each of these is refused before anything is written, and no
// save (the copy's cartridge's or the one plugged in) changes.
TEST(SaveCopies, RefusedUnlessItsRecordAndItsCartridgeHold) {
  CopyBed bed;
  ASSERT_TRUE(bed.keep_copy()) << bed.kept_run.out << bed.bench.sim_errors();
  const ByteVector copy_bytes = read_file_bytes(bed.copy);
  const ByteVector record_bytes = read_file_bytes(bed.record);
  const std::string record_text(record_bytes.begin(), record_bytes.end());
  const ByteVector save_a = read_file_bytes(bed.bench.file("save-a.bin"));
  const ByteVector save_b = pattern_of(0x8000, 83);
  write_file_bytes(bed.bench.file("rom-b.bin"), image_with_header("WRENLO TEST", "BWRE", "01", 2, 0x40000));
  write_file_bytes(bed.bench.file("rom-blank.bin"), ByteVector(0x40000, 0xFF));
  const std::vector<std::string> cartridge_b = {"--rom", bed.bench.file("rom-b.bin"), "--backup-type", "1", "--save",
                                                bed.bench.file("save-b.bin"), "--loader-resident"};
  std::vector<std::string> blank = cartridge_b;
  blank[1] = bed.bench.file("rom-blank.bin");
  std::vector<std::string> other_save_kind = bed.cartridge_a();
  other_save_kind[3] = "3";
  other_save_kind[5] = bed.bench.file("save-c.bin");
  const ByteVector save_c = pattern_of(0x10000, 84);
  const std::string damaged = "Refused: " + bed.copy + " is a save copy whose record is damaged (its record " +
                              bed.record + " is damaged: ";
  const std::string other_cartridge = "Refused: the save copy " + bed.copy + " belongs to another cartridge (";
  const std::string a_words = "\"WRENLO TEST\" AWRE version 2 (header check 0x" + upper(hex_of({ROM_A[0xBD]})) +
                              "), ROM 0x40000, variant 0";

  struct Case {
    const char* what;
    std::vector<std::string> sim;
    std::vector<std::string> args;
    std::function<void()> spoil;  // done to the copy or its record first
    std::string says;
  };
  const std::string cut_record = record_text.substr(0, record_text.size() / 2);
  std::string moved_record = record_text;
  moved_record.replace(moved_record.find("\"offset\":16384"), 14, "\"offset\":0");
  ByteVector one_byte_off = copy_bytes;
  one_byte_off[0x123] ^= 0x01;
  const std::vector<Case> cases = {
      {"other numbers typed", bed.cartridge_a(), {"sw", bed.copy, "0", "0x2000"}, nullptr,
       "Refused: " + bed.copy + " is the save copy of 0x2000 bytes at 0x4000 of the save, and goes back only there: "
       "wrenlo sw " + bed.copy + "; nothing was written.\n"},
      {"another length typed", bed.cartridge_a(), {"sw", bed.copy, "0x4000", "0x1000"}, nullptr,
       "Refused: " + bed.copy + " is the save copy of 0x2000 bytes at 0x4000 of the save, and goes back only there"},
      {"another cartridge", cartridge_b, {"sw", bed.copy}, nullptr,
       other_cartridge + "its game code is \"BWRE\", the copy's \"AWRE\"); this cartridge is \"WRENLO TEST\" BWRE "
       "version 2 (header check 0x" + upper(hex_of({image_with_header("WRENLO TEST", "BWRE", "01", 2, 0xC0)[0xBD]})) +
       "), ROM 0x40000, variant 0, the copy's " + a_words + "; nothing was written.\n"},
      {"a blank cartridge of the same size", blank, {"sw", bed.copy}, nullptr, other_cartridge + "its title is"},
      {"another kind of save memory", other_save_kind, {"sw", bed.copy}, nullptr,
       other_cartridge + "its backup type is 0x3, the copy's 0x1)"},
      {"its record cut short", bed.cartridge_a(), {"sw", bed.copy},
       [&] { write_file_bytes(bed.record, ByteVector(cut_record.begin(), cut_record.end())); },
       damaged + "it is not JSON (cut short, or not a record))"},
      {"its record's offset edited", bed.cartridge_a(), {"sw", bed.copy},
       [&] { write_file_bytes(bed.record, ByteVector(moved_record.begin(), moved_record.end())); },
       damaged + "its checksum does not match: it was changed since it was written)"},
      {"its record gone", bed.cartridge_a(), {"sw", bed.copy}, [&] { std::remove(bed.record.c_str()); },
       "Refused: " + bed.copy + " is a save copy with no record of where it belongs"},
      {"a byte of the copy changed", bed.cartridge_a(), {"sw", bed.copy},
       [&] { write_file_bytes(bed.copy, one_byte_off); },
       "Refused: " + bed.copy + " is a save copy that does not match its record (its bytes are not those its "
       "record names); it is never written; nothing was written.\n"},
      {"the copy cut short", bed.cartridge_a(), {"sw", bed.copy},
       [&] { write_file_bytes(bed.copy, slice(copy_bytes, 0, 0x1000)); },
       "(it holds 0x1000 bytes, its record 0x2000)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file_bytes(bed.copy, copy_bytes);
    write_file_bytes(bed.record, record_bytes);
    write_file_bytes(bed.bench.file("save-b.bin"), save_b);
    write_file_bytes(bed.bench.file("save-c.bin"), save_c);
    if (c.spoil) c.spoil();
    ASSERT_TRUE(bed.bench.start_sim(c.sim));
    const ProcessResult refused = bed.bench.run(c.args);
    ASSERT_EQ(bed.bench.stop_sim(), 0) << bed.bench.sim_errors();
    EXPECT_EQ(refused.exit_status, 255) << refused.out;
    EXPECT_NE(refused.out.find(c.says), std::string::npos) << refused.out;
    EXPECT_EQ(read_file_bytes(bed.bench.file("save-a.bin")), save_a);
    EXPECT_EQ(read_file_bytes(bed.bench.file("save-b.bin")), save_b);
    EXPECT_EQ(read_file_bytes(bed.bench.file("save-c.bin")), save_c);
    // Nothing kept or recorded either: no new copy, no journal entry.
    EXPECT_EQ(list_directory(bed.saves()).size(), file_exists(bed.record) ? 2u : 1u) << refused.out;
    EXPECT_TRUE(list_directory(bed.bench.state_dir() + "/journal").empty()) << refused.out;
    const std::vector<std::string> sent = loader_commands(bed.bench.transcript(), 1);
    EXPECT_FALSE(sent.empty());
    for (const std::string& one : sent) {
      for (const char* write : {"FFFF000F", "FFFF0010", "FFFF0011"})
        EXPECT_NE(one.rfind(write, 0), 0u) << "a save block was written: " << one;
    }
  }
}

// doctor lists each copy with its cartridge, where it belongs, and the
// command that puts it back (that command does, on its own cartridge); a
// copy whose record is damaged is a failed check, one with no record is
// named as such.
TEST(SaveCopies, DoctorTiesEachCopyToItsCartridge) {
  CopyBed bed;
  ASSERT_TRUE(bed.keep_copy()) << bed.kept_run.out << bed.bench.sim_errors();
  const ByteVector rom_b = image_with_header("WRENLO TEST", "BWRE", "01", 3, 0x20000);
  const ByteVector save_b = pattern_of(0x8000, 85);
  write_file_bytes(bed.bench.file("rom-b.bin"), rom_b);
  write_file_bytes(bed.bench.file("save-b.bin"), save_b);
  const std::vector<std::string> cartridge_b = {"--rom", bed.bench.file("rom-b.bin"), "--backup-type", "1", "--save",
                                                bed.bench.file("save-b.bin"), "--loader-resident"};
  const std::string copy_a = bed.copy;
  ASSERT_TRUE(bed.bench.start_sim(cartridge_b));
  const ProcessResult on_b = bed.bench.run({"sw", "x8k.bin"});
  ASSERT_EQ(on_b.exit_status, 0) << on_b.out;
  std::string copy_b;
  for (const std::string& name : copies_in(bed.saves()))
    if (bed.saves() + "/" + name != copy_a) copy_b = bed.saves() + "/" + name;
  ASSERT_FALSE(copy_b.empty());
  const std::string old_copy = bed.saves() + "/save-20200101-000000-0A1B2C3D.sav";
  write_file_bytes(old_copy, ByteVector(0x1000, 0xAA));
  const std::string damaged_copy = bed.saves() + "/save-20200102-000000-0A1B2C3D.sav";
  write_file_bytes(damaged_copy, read_file_bytes(copy_a));
  ByteVector cut_record = read_file_bytes(bed.record);
  cut_record.resize(cut_record.size() - 10);
  write_file_bytes(bed.saves() + "/save-20200102-000000-0A1B2C3D.json", cut_record);

  const ProcessResult doctor = bed.bench.run({"doctor", "--json"});
  EXPECT_EQ(doctor.exit_status, 255) << doctor.err;
  auto name_of = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
  auto check_byte = [](const ByteVector& rom) { return upper(hex_of({rom[0xBD]})); };
  const std::string listed =
      "save copy " + name_of(copy_a) + ": ok (0x2000 bytes at 0x4000 of the SRAM256K save of \"WRENLO TEST\" AWRE "
      "version 2 (header check 0x" + check_byte(ROM_A) + "), ROM 0x40000, variant 0; put back by wrenlo sw " + copy_a +
      ")\nsave copy " + name_of(copy_b) + ": ok (0x2000 bytes at 0x0 of the SRAM256K save of \"WRENLO TEST\" BWRE "
      "version 3 (header check 0x" + check_byte(rom_b) + "), ROM 0x20000, variant 0; put back by wrenlo sw " + copy_b +
      ")\nsave copy save-20200102-000000-0A1B2C3D.sav: never written back: its record " + bed.saves() +
      "/save-20200102-000000-0A1B2C3D.json is damaged: it is not JSON (cut short, or not a record); it is kept as it "
      "is; copy it out of the saves folder to write it as plain data where you know it belongs\n"
      "save copy save-20200101-000000-0A1B2C3D.sav: ok (no record of where it belongs: kept by an older wrenlo, or "
      "its record is gone; sw refuses it: copy it out of the saves folder to write it as plain data)\n";
  EXPECT_NE(doctor.err.find(listed), std::string::npos) << doctor.err;
  const nlohmann::json report = nlohmann::json::parse(doctor.out, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << doctor.out;
  std::string restore_b;
  for (const nlohmann::json& check : report["checks"]) {
    if (check["check"] != "save_copy" || check["path"] != copy_b) continue;
    EXPECT_EQ(check["save_copy"]["offset"], 0);
    EXPECT_EQ(check["save_copy"]["length"], 0x2000);
    EXPECT_EQ(check["save_copy"]["cartridge"]["rom_size"], 0x20000);
    EXPECT_EQ(check["save_copy"]["cartridge"]["header"]["game_code"], "BWRE");
    restore_b = check["restore"].get<std::string>();
  }
  ASSERT_EQ(restore_b, "wrenlo sw " + copy_b) << doctor.out;
  const ProcessResult back = bed.bench.run({"sw", copy_b});
  ASSERT_EQ(bed.bench.stop_sim(), 0) << bed.bench.sim_errors();
  EXPECT_EQ(back.exit_status, 0) << back.out;
  EXPECT_EQ(read_file_bytes(bed.bench.file("save-b.bin")), save_b);
}

TEST(BackupMemory, UnpluggedDuringARead) {
  CartridgeBench bench;
  write_file_bytes(bench.file("save.bin"), pattern_of(0x8000, 5));
  const std::vector<std::string> sim = {
      "--rom-size", "1m", "--backup-type", "1", "--save", bench.file("save.bin"), "--loader-resident"};
  // A clean run first, to find the frame of the third block's command.
  ASSERT_TRUE(bench.start_sim(sim)) << bench.sim_errors();
  bench.run({"sr", "old.bin"});
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  const unsigned long third = nth_command_frame(bench.transcript(), 1, {0x00, 0x04, 0x0D, 0x00, 0xFF, 0xFF}, 3);
  ASSERT_NE(third, 0u);

  write_file_bytes(bench.file("old.bin"), {9, 8, 7});
  std::vector<std::string> faulty = sim;
  faulty.insert(faulty.end(), {"--close-after-frame", std::to_string(third)});
  ASSERT_TRUE(bench.start_sim(faulty)) << bench.sim_errors();
  ProcessResult result = bench.run({"sr", "old.bin"});
  bench.stop_sim();
  // The loader was cut off in the middle of the third block's command.
  EXPECT_EQ(result.out, BANNER_LINE + ROM_LINE + "SRAM256K SIZE=0x8000\n0x8000 bytes reading.\nRR" + LINK_FAILED_TEXT +
                            "The loader on the handheld may be in the middle of a command: power-cycle the handheld "
                            "before the next run.\n");
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_EQ(read_file_bytes(bench.file("old.bin")), (ByteVector{9, 8, 7}));
  std::vector<std::string> files = list_directory(bench.path());
  EXPECT_EQ(files, (std::vector<std::string>{"old.bin", "root", "save.bin", "transcript.txt"}));
}

}  // namespace
