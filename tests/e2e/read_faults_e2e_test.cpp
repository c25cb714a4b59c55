// The simulator's read faults as a dump meets them: a byte read wrong in
// one of two runs of fr (a flipped bit, or a byte delivered twice so the
// rest of its chunk comes one place late), right in the other. What a
// second read of a range has to catch. The real binary against the
// simulator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cartridge_bench.h"

namespace {

TEST(ReadFaults, OneOfTwoDumpsGoesWrong) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    int wrong_dump;  // 1 or 2
    int bit;         // the bit flipped; -1: the byte repeated
  };
  const Case cases[] = {
      {"bit 2 flipped in the first dump", {"--flip-bit", "0x1234:2"}, 1, 2},
      {"byte repeated in the second dump", {"--repeat-byte", "0x1234", "--fault-read", "2"}, 2, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CartridgeBench bench;
    const ByteVector rom = pattern_of(0x10000, 61);
    write_file_bytes(bench.file("rom.bin"), rom);
    std::vector<std::string> options = {"--rom", bench.file("rom.bin"), "--loader-resident"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    ASSERT_TRUE(bench.start_sim(options)) << bench.sim_errors();
    ProcessResult first = bench.run({"fr", "first.bin"});
    ProcessResult second = bench.run({"fr", "second.bin"});
    ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    EXPECT_EQ(first.exit_status, 0) << first.out;
    EXPECT_EQ(second.exit_status, 0) << second.out;

    ByteVector wrong = rom;
    if (c.bit < 0) {
      // Within its 0x1000-byte chunk: 0x1235 to 0x1FFF one place late.
      for (std::size_t at = 0x1FFF; at > 0x1234; --at) wrong[at] = wrong[at - 1];
    } else {
      wrong[0x1234] = static_cast<unsigned char>(wrong[0x1234] ^ (1 << c.bit));
    }
    EXPECT_EQ(read_file_bytes(bench.file("first.bin")) == wrong, c.wrong_dump == 1);
    EXPECT_EQ(read_file_bytes(bench.file("second.bin")) == wrong, c.wrong_dump == 2);
    EXPECT_EQ(read_file_bytes(bench.file(c.wrong_dump == 1 ? "second.bin" : "first.bin")), rom);
    EXPECT_EQ(read_file_bytes(bench.file("rom.bin")), rom);  // the cartridge itself is as it was
  }
}

}  // namespace
