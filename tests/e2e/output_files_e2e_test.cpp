// Where the data of FR and SR go: "-" is standard output, a symbolic link
// is written through, any name the file system takes works, and an output
// file is only ever replaced whole. The real binary against the simulator.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cartridge_bench.h"
#include "dump_facts.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> files_but_bench(const CartridgeBench& bench) {
  std::vector<std::string> files = list_directory(bench.path());
  std::erase_if(files, [](const std::string& name) { return name == "root" || name == "transcript.txt"; });
  return files;
}

// "-" sends the data to standard output and every message to standard
// error, so the dump can go straight into a pipe.
TEST(OutputFiles, DashWritesTheDataToStandardOutput) {
  CartridgeBench bench;
  const ByteVector rom = pattern_of(0x3001, 51);
  const ByteVector save = pattern_of(0x8000, 52);
  write_file_bytes(bench.file("rom.bin"), rom);
  write_file_bytes(bench.file("save.bin"), save);
  ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--backup-type", "1", "--save", bench.file("save.bin")}))
      << bench.sim_errors();
  const std::string id = BANNER_LINE + rom_line(0x3001) + "SRAM256K SIZE=0x8000\n";

  ProcessResult dump = bench.run({"fr", "-"});
  EXPECT_EQ(dump.exit_status, 0);
  EXPECT_EQ(ByteVector(dump.out.begin(), dump.out.end()), rom);
  EXPECT_EQ(dump.err, id + "0x3001 bytes reading.\nRRRR\n" + hash_line(rom) + header_lines(rom, DUMP_VERDICT));
  ProcessResult part = bench.run({"SR", "-", "0x100", "0x1001"});
  EXPECT_EQ(part.exit_status, 0);
  EXPECT_EQ(ByteVector(part.out.begin(), part.out.end()), slice(save, 0x100, 0x1101));
  EXPECT_EQ(part.err, id + "0x1001 bytes reading.\nRR\n" + hash_line(slice(save, 0x100, 0x1101)));
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  EXPECT_FALSE(file_exists(bench.file("-")));
}

// An output that is a symbolic link is written through: the file it names
// gets the dump and the link stays. A link to nothing is refused.
TEST(OutputFiles, SymbolicLinkIsWrittenThrough) {
  CartridgeBench bench;
  const ByteVector rom = pattern_of(0x2000, 61);
  write_file_bytes(bench.file("rom.bin"), rom);
  make_dirs(bench.file("dumps"));
  write_file_bytes(bench.file("dumps/real.bin"), {1, 2, 3});
  ASSERT_EQ(symlink("dumps/real.bin", bench.file("dump.bin").c_str()), 0);
  ASSERT_EQ(symlink("dumps/nothing.bin", bench.file("dangling.bin").c_str()), 0);
  ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--loader-resident"})) << bench.sim_errors();

  ProcessResult through = bench.run({"fr", "dump.bin"});
  EXPECT_EQ(through.exit_status, 0) << through.out;
  struct stat info;
  ASSERT_EQ(lstat(bench.file("dump.bin").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(read_file_bytes(bench.file("dumps/real.bin")), rom);
  EXPECT_EQ(list_directory(bench.file("dumps")), std::vector<std::string>{"real.bin"});

  ProcessResult dangling = bench.run({"fr", "dangling.bin"});
  EXPECT_EQ(dangling.out, BANNER_LINE + "Can't open dangling.bin file.\n");
  EXPECT_TRUE(contains(dangling.err, "dangling.bin is a symbolic link to a file that does not exist")) << dangling.err;
  EXPECT_EQ(dangling.exit_status, 255);
  EXPECT_FALSE(file_exists(bench.file("dumps/nothing.bin")));
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
}

// Any name the file system takes works as an output name: the temporary
// file beside it has a short name of its own.
TEST(OutputFiles, LongestOutputNameWorks) {
  CartridgeBench bench;
  const ByteVector rom = pattern_of(0x1000, 71);
  write_file_bytes(bench.file("rom.bin"), rom);
  const std::string name(255, 'd');
  ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--loader-resident"})) << bench.sim_errors();
  ProcessResult result = bench.run({"fr", name});
  bench.stop_sim();
  EXPECT_EQ(result.exit_status, 0) << result.out;
  EXPECT_EQ(read_file_bytes(bench.file(name)), rom);
}

// Standard output is a pipe whose reader has gone (wrenlo fr dump.bin |
// head -c1): SIGPIPE ends the run, and the previous dump and no temporary
// file remain, as after Ctrl-C.
TEST(OutputFiles, BrokenPipeOnStandardOutputKeepsThePreviousDump) {
  CartridgeBench bench;
  // Enough progress marks to fill the output buffer part-way through.
  write_file_bytes(bench.file("rom.bin"), pattern_of(0x1000000, 81));
  write_file_bytes(bench.file("dump.bin"), {9, 8, 7});
  ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--loader-resident"})) << bench.sim_errors();
  const int status = run_with_reader_gone(bench, {"fr", "dump.bin"});
  ASSERT_NE(status, -1);
  bench.stop_sim();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGPIPE);
  EXPECT_EQ(read_file_bytes(bench.file("dump.bin")), (ByteVector{9, 8, 7}));
  EXPECT_EQ(files_but_bench(bench), (std::vector<std::string>{"dump.bin", "rom.bin"}));
}

}  // namespace
