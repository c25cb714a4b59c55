// fv and sv end to end: a file compared with the flash ROM or the save
// memory, nothing written. The real binary against the simulator; what
// the verdict should say is worked out here from the bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cartridge_bench.h"
#include "dump_facts.h"

namespace {

using nlohmann::json;

constexpr unsigned ROM_SIZE = 0x10000;
constexpr unsigned SAVE_SIZE = 0x8000;  // SRAM256K, blocks of 0x1000
const std::string ID_LINES = "FLASH ROM SIZE=0x10000\nSRAM256K SIZE=0x8000\n";

std::string hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

std::string byte_hex(unsigned char value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

// `bytes` with every byte of [from, to] (inclusive) changed.
ByteVector flipped(ByteVector bytes, const std::vector<std::pair<unsigned, unsigned>>& runs) {
  for (const auto& run : runs)
    for (unsigned at = run.first; at <= run.second; ++at) bytes[at] ^= 0xA5;
  return bytes;
}

// What a comparison that finds `runs` says after its marks, worked out
// independently of the tool: the first difference, the count, at most 8
// runs, the differing bits and, for the flash ROM, whether writing the file
// there would need an erase.
std::string verdict(const ByteVector& file, const ByteVector& cartridge, unsigned start,
                    const std::vector<std::pair<unsigned, unsigned>>& runs, bool flash = true) {
  if (runs.empty()) return "\nVerify OK.\n" + hash_line(cartridge);
  unsigned differing = 0;
  for (const auto& run : runs) differing += run.second - run.first + 1;
  const unsigned first = runs.front().first;
  std::string text = "\nVerify failed at " + hex(start + first) + ": file " + byte_hex(file[first]) +
                     ", cartridge " + byte_hex(cartridge[first]) + ".\n" + hex(differing) + " of " +
                     hex(static_cast<unsigned>(file.size())) + " bytes differ.\nDiffering ranges:";
  for (std::size_t i = 0; i < runs.size() && i < 8; ++i)
    text += std::string(i == 0 ? " " : ", ") + hex(start + runs[i].first) + "-" + hex(start + runs[i].second);
  if (runs.size() > 8) text += " and " + std::to_string(runs.size() - 8) + " more";
  int set = 0, cleared = 0, needing_erase = 0;
  unsigned first_needing_erase = 0;
  for (std::size_t i = 0; i < file.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      const bool in_file = (file[i] >> bit) & 1, on_cartridge = (cartridge[i] >> bit) & 1;
      set += on_cartridge && !in_file;
      cleared += in_file && !on_cartridge;
    }
    if ((file[i] & ~cartridge[i]) != 0 && needing_erase++ == 0) first_needing_erase = start + static_cast<unsigned>(i);
  }
  text += ".\nDiffering bits: " + std::to_string(set) + " set on the cartridge where the file has them clear, " +
          std::to_string(cleared) + " clear where it has them set.\n";
  if (flash && needing_erase == 0)
    text += "Every differing byte only needs bits cleared: wrenlo fw can write the file there without an erase.\n";
  if (flash && needing_erase > 0)
    text += hex(static_cast<unsigned>(needing_erase)) + " of the differing bytes, the first at " +
            hex(first_needing_erase) +
            ", need bits set that the cartridge holds clear: programming cannot set bits, so writing the file there "
            "needs an erase first (wrenlo fw --erase).\n";
  return text + hash_line(cartridge);
}

TEST(CompareCartridge, FileAgainstFlashAndSave) {
  CartridgeBench bench;
  const ByteVector rom = pattern_of(ROM_SIZE, 31);
  const ByteVector save = pattern_of(SAVE_SIZE, 32);
  write_file_bytes(bench.file("rom.bin"), rom);
  write_file_bytes(bench.file("save.bin"), save);
  ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--save", bench.file("save.bin"), "--backup-type", "1"}))
      << bench.sim_errors();
  // Ten runs: one across the 0x1000 chunk boundary (one run, not two), more
  // than the eight that are listed.
  const std::vector<std::pair<unsigned, unsigned>> many = {
      {0x10, 0x10},     {0xFFE, 0x1001},  {0x2000, 0x20FF}, {0x3000, 0x3000}, {0x4000, 0x4003},
      {0x5000, 0x5000}, {0x6000, 0x6000}, {0x7000, 0x7000}, {0x8000, 0x8000}, {0xFFFF, 0xFFFF}};
  const std::vector<std::pair<unsigned, unsigned>> eight(many.begin(), many.begin() + 8);
  struct Case {
    std::string name;
    std::vector<std::string> args;
    ByteVector file;
    ByteVector cartridge;  // the bytes compared
    unsigned start;
    std::vector<std::pair<unsigned, unsigned>> runs;
    std::string notices;  // cuts, before the length line
  };
  const ByteVector rom_part = slice(rom, 0x8000, 0xB000);
  ByteVector longer_save = save;
  longer_save.resize(SAVE_SIZE + 0x1000, 0x11);
  const Case cases[] = {
      {"fv equal", {"fv", "f.bin"}, rom, rom, 0, {}, ""},
      {"fv one byte", {"fv", "f.bin"}, flipped(rom, {{0x1234, 0x1234}}), rom, 0, {{0x1234, 0x1234}}, ""},
      {"fv many runs", {"fv", "f.bin"}, flipped(rom, many), rom, 0, many, ""},
      // Exactly as many runs as are listed: no "and 0 more".
      {"fv eight runs", {"fv", "f.bin"}, flipped(rom, eight), rom, 0, eight, ""},
      // The range of the command line, cut to the ROM and then to the file.
      {"fv cut", {"FV", "f.bin", "0x8000", "0x10000"}, rom_part, rom_part, 0x8000, {},
       "Compare size(0x10000) is too big.\nCompare size is larger than file size.\n"},
      {"fv cut, different", {"fv", "f.bin", "0x8000", "0x10000"}, flipped(rom_part, {{0x2FFF, 0x2FFF}}), rom_part,
       0x8000, {{0x2FFF, 0x2FFF}}, "Compare size(0x10000) is too big.\nCompare size is larger than file size.\n"},
      {"sv equal", {"sv", "f.bin"}, save, save, 0, {}, ""},
      {"sv two runs", {"sv", "f.bin"}, flipped(save, {{0x0, 0x1}, {0x7FFF, 0x7FFF}}), save, 0,
       {{0x0, 0x1}, {0x7FFF, 0x7FFF}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file_bytes(bench.file("f.bin"), c.file);
    ProcessResult result = bench.run(c.args);
    const unsigned length = static_cast<unsigned>(c.cartridge.size());
    const std::string marks(length / 0x1000, 'V');  // a ROM chunk and a save block are both 0x1000 bytes
    EXPECT_EQ(result.out, BANNER_LINE + ID_LINES + c.notices + hex(length) + " bytes comparing.\n" + marks +
                              verdict(c.file, c.cartridge, c.start, c.runs, c.name[0] == 'f'));
    EXPECT_EQ(result.exit_status, c.runs.empty() ? 0 : 1);
    EXPECT_EQ(read_file_bytes(bench.file("f.bin")), c.file);
  }
  // A save file longer than the save: cut with a notice, and the rest ignored.
  write_file_bytes(bench.file("f.bin"), longer_save);
  ProcessResult cut = bench.run({"sv", "f.bin"});
  EXPECT_EQ(cut.out, BANNER_LINE + ID_LINES + "Compare size(0x9000) is too big.\n0x8000 bytes comparing.\n" +
                         std::string(8, 'V') + verdict(save, save, 0, {}));
  EXPECT_EQ(cut.exit_status, 0);
  // The loader reads save blocks from a block boundary only.
  ProcessResult off_boundary = bench.run({"sv", "f.bin", "0x100", "0x1000"});
  EXPECT_EQ(off_boundary.out, BANNER_LINE + ID_LINES + "SAVE read size and offset must be 0x1000 boundary.\n");
  EXPECT_EQ(off_boundary.exit_status, 255);
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  // Nothing but reads reached the cartridge: it holds what it held.
  EXPECT_EQ(read_file_bytes(bench.file("rom.bin")), rom);
  EXPECT_EQ(read_file_bytes(bench.file("save.bin")), save);
  for (unsigned connection = 1; connection <= 10; ++connection) {
    for (const std::string& command : loader_commands(bench.transcript(), connection)) {
      const std::string code = command.substr(0, 8);
      EXPECT_TRUE(code == "FFFF000C" || code == "FFFF0001" || code == "FFFF0021" || code == "FFFF0012" ||
                  code == "FFFF000D")
          << "connection " << connection << ": " << command;
    }
  }
}

// A difference for a script: status 1 and the report's verify part; every
// failure to compare: 255.
TEST(CompareCartridge, StatusAndReport) {
  CartridgeBench bench;
  const ByteVector rom = pattern_of(ROM_SIZE, 41);
  write_file_bytes(bench.file("rom.bin"), rom);
  const std::vector<std::pair<unsigned, unsigned>> runs = {{0x100, 0x103}, {0x9000, 0x9000}};
  write_file_bytes(bench.file("f.bin"), flipped(rom, runs));
  ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--loader-resident"})) << bench.sim_errors();
  ProcessResult different = bench.run({"fv", "f.bin", "--json"});
  ProcessResult missing = bench.run({"fv", "none.bin", "--json"});
  ProcessResult no_save = bench.run({"sv", "f.bin", "--json"});
  ProcessResult past_end = bench.run({"fv", "f.bin", "0x10000", "0x10", "--json"});
  ProcessResult write_option = bench.run({"fv", "f.bin", "--erase", "--json"});
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();

  EXPECT_EQ(different.exit_status, 1);
  const json report = json::parse(different.out, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << different.out;
  EXPECT_EQ(report["command"], "fv");
  EXPECT_EQ(report["status"], 1);
  EXPECT_EQ(report["ok"], false);
  EXPECT_EQ(report["error"], "verify_failed");
  EXPECT_EQ(report["verify"]["result"], "failed");
  EXPECT_EQ(report["verify"]["compared"], ROM_SIZE);
  EXPECT_EQ(report["verify"]["differing"], 5);
  EXPECT_EQ(report["verify"]["first_difference"], 0x100);
  EXPECT_EQ(report["verify"]["differing_ranges"], 2);
  EXPECT_EQ(report["verify"]["first_ranges"], json::parse("[[256,259],[36864,36864]]"));
  // The digests are the cartridge's bytes, not the file's.
  EXPECT_EQ(report["crc32"], crc32_of(rom));
  EXPECT_EQ(report["sha1"], sha1_of(rom));

  const struct {
    const ProcessResult* result;
    const char* error;
  } failures[] = {{&missing, "file"}, {&no_save, "refused"}, {&past_end, "refused"}, {&write_option, "usage"}};
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.error);
    EXPECT_EQ(failure.result->exit_status, 255);
    const json failed = json::parse(failure.result->out, nullptr, false);
    ASSERT_FALSE(failed.is_discarded()) << failure.result->out;
    EXPECT_EQ(failed["error"], failure.error);
  }
  EXPECT_NE(no_save.err.find("This cartridge has no save memory; nothing was compared.\n"), std::string::npos);
  EXPECT_NE(past_end.err.find("Start 0x10000 lies at or past the end of the ROM (0x10000 bytes); nothing was "
                              "compared.\n"),
            std::string::npos);
}

// fv only reads: a mask ROM, which no write or erase may touch, is compared
// like flash; and the loader, uploaded by the first run, serves the second.
TEST(CompareCartridge, MaskRomAndAResidentLoader) {
  CartridgeBench bench;
  const ByteVector rom = pattern_of(ROM_SIZE, 51);
  write_file_bytes(bench.file("rom.bin"), rom);
  write_file_bytes(bench.file("f.bin"), rom);
  ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--rom-type", "1"})) << bench.sim_errors();
  ProcessResult first = bench.run({"fv", "f.bin"});
  ProcessResult second = bench.run({"fv", "f.bin", "0x4000", "0x1000"});
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  EXPECT_EQ(first.out, BANNER_LINE + "MASK ROM SIZE=0x10000\n0x10000 bytes comparing.\n" + std::string(16, 'V') +
                           verdict(rom, rom, 0, {}));
  EXPECT_EQ(first.exit_status, 0);
  // A mask ROM is never written: nothing about what a write would need.
  EXPECT_NE(second.out.find("Differing bits: "), std::string::npos) << second.out;
  EXPECT_EQ(second.out.find("erase"), std::string::npos) << second.out;
  EXPECT_TRUE(booted_or_uploaded(bench.transcript(), 1));
  EXPECT_FALSE(booted_or_uploaded(bench.transcript(), 2));
  // The file's first 0x1000 bytes against the ROM at 0x4000.
  unsigned first_difference = 0;
  while (rom[first_difference] == rom[0x4000 + first_difference]) ++first_difference;
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_NE(second.out.find("Verify failed at " + hex(0x4000 + first_difference) + ": file " +
                            byte_hex(rom[first_difference]) + ", cartridge " +
                            byte_hex(rom[0x4000 + first_difference]) + ".\n"),
            std::string::npos)
      << second.out;
  EXPECT_EQ(loader_commands(bench.transcript(), 2),
            (std::vector<std::string>{"FFFF0021 0 0 0", "FFFF0012 8004000 1000 0"}));
}

}  // namespace
