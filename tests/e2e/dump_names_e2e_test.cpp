// fr DIR/ and sr DIR/: the dump named from what it is (the database entry,
// else the ROM header), never over a file that is there, with characters
// no file system refuses. The real binary against the simulator.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "cartridge_bench.h"
#include "dump_facts.h"

namespace {

using nlohmann::json;

// Dumps into folders and checks the name chosen, the messages printed and what the folder holds
// afterwards. Two of the tests are tables whose rows each get a bench of their own, so no file
// carries over from one row to the next. The order within a run matters: input files first, then
// the simulator, the command, the simulator's stop, and last the checks on what was left. The
// helper here is a plain substring search, for output where other text may surround the expected
// line.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Both rules end in a newline because the test joins them directly to the "Saved as" line, so the
// two must follow each other in the output.
const std::string BY_HEADER = "Named after the ROM header: title, game code and version, spaces as _.\n";
const std::string BY_DATABASE = "Named after the database entry.\n";

TEST(DumpNames, TheNameComesFromTheDatabaseOrTheHeader) {
  const ByteVector known = made_up_rom();
  const ByteVector plain = image_with_header("WRENLO TEST", "AWRE", "01", 2, 0x10000);
  // Title and game code both hold characters that must be replaced: "A/B:C*? ." becomes
  // "A_B_C___." (slash, colon, star, question mark and space each turn into one underscore, the
  // dot stays) and AW"E becomes AW_E.
  const ByteVector odd = image_with_header("A/B:C*? .", "AW\"E", "01", 7, 0x10000);
  struct Case {
    const char* why;
    ByteVector rom;
    std::vector<std::string> args;
    std::vector<std::string> there;  // files in out/ before the run
    std::string rule;
    std::string name;  // as saved, in out/
    bool save;         // the save, not the ROM
  };
  // A number is added when the full name is taken, starting at 2: with the plain name and " (2)"
  // there, the dump gets " (3)". The extension counts as part of the name, so in the last row a
  // .gba of the same stem does not push the .sav to a number.
  const Case cases[] = {
      {"the header", plain, {"fr", "out/"}, {}, BY_HEADER, "WRENLO_TEST-AWRE-v2.gba", false},
      {"a folder without its separator", plain, {"fr", "out"}, {}, BY_HEADER, "WRENLO_TEST-AWRE-v2.gba", false},
      {"names taken", plain, {"fr", "out/"}, {"WRENLO_TEST-AWRE-v2.gba", "WRENLO_TEST-AWRE-v2 (2).gba"}, BY_HEADER,
       "WRENLO_TEST-AWRE-v2 (3).gba", false},
      {"the database", known, {"fr", "out/", "--dat", "db.xml"}, {}, BY_DATABASE,
       "Wrenlo Test & Friends (World).gba", false},
      {"no database match", plain, {"fr", "out/", "--dat", "db.xml"}, {}, BY_HEADER, "WRENLO_TEST-AWRE-v2.gba", false},
      {"characters no system takes", odd, {"fr", "out/"}, {}, BY_HEADER, "A_B_C___.-AW_E-v7.gba", false},
      {"the save", plain, {"sr", "out/"}, {"WRENLO_TEST-AWRE-v2.gba"}, BY_HEADER, "WRENLO_TEST-AWRE-v2.sav", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    CartridgeBench bench;
    write_file_bytes(bench.file("rom.bin"), c.rom);
    write_file_bytes(bench.file("save.bin"), pattern_of(0x8000, 81));
    const std::string database = made_up_database(known);
    write_file_bytes(bench.file("db.xml"), ByteVector(database.begin(), database.end()));
    // Made beforehand so that the row with "out" and no separator finds a folder; without one
    // there, such a name would be a file's.
    ASSERT_EQ(mkdir(bench.file("out").c_str(), 0755), 0);
    // Three bytes that no dump here could equal, so a file that was written over shows in the
    // comparison after the run.
    const ByteVector old = {1, 2, 3};
    for (const std::string& name : c.there) write_file_bytes(bench.file("out/" + name), old);
    ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--backup-type", "1", "--save",
                                 bench.file("save.bin"), "--loader-resident"}))
        << bench.sim_errors();
    std::vector<std::string> args = c.args;
    // With --json the standard output holds the report alone, which is why the messages are looked
    // for on the error stream and the whole output is parsed below.
    args.push_back("--json");
    const ProcessResult result = bench.run(args);
    ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    EXPECT_EQ(result.exit_status, 0) << result.err;
    // The leading newline pins the rule to the start of a line.
    EXPECT_TRUE(contains(result.err, "\n" + c.rule + "Saved as out/" + c.name + ".\n")) << result.err;
    EXPECT_EQ(read_file_bytes(bench.file("out/" + c.name)), c.save ? pattern_of(0x8000, 81) : c.rom);
    for (const std::string& name : c.there) EXPECT_EQ(read_file_bytes(bench.file("out/" + name)), old) << name;
    // Exactly one file more than before: this also catches a temporary file left in the folder.
    EXPECT_EQ(list_directory(bench.file("out")).size(), c.there.size() + 1);
    // The last argument turns exceptions off: bad JSON gives a discarded value, which must be
    // ruled out before a key is looked up.
    const json report = json::parse(result.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << result.out;
    // The path has its separator even in the row that was given "out" without one.
    EXPECT_EQ(report["named_file"], "out/" + c.name);
  }
}

// A run that fails leaves the folder as it was.
TEST(DumpNames, AFailedReadNamesNothing) {
  CartridgeBench bench;
  write_file_bytes(bench.file("rom.bin"), pattern_of(0x10000, 82));
  ASSERT_EQ(mkdir(bench.file("out").c_str(), 0755), 0);
  // The fault hits the second read, so --twice finds two reads that differ and the run fails after
  // all the data has moved.
  ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--loader-resident", "--flip-bit", "0x100",
                               "--fault-read", "2"}))
      << bench.sim_errors();
  const ProcessResult result = bench.run({"fr", "out/", "--twice"});
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  EXPECT_EQ(result.exit_status, 255) << result.out;
  EXPECT_FALSE(contains(result.out, "Saved as")) << result.out;
  EXPECT_EQ(list_directory(bench.file("out")), std::vector<std::string>{});
}

// A name that ends in its separator names a folder, made when it is not
// there (as mkdir makes it: one level); a name without one stays a file's.
// A failed run takes the folder it made away again.
TEST(DumpNames, AFolderNameEndingInItsSeparatorIsMade) {
  const ByteVector plain = image_with_header("WRENLO TEST", "AWRE", "01", 2, 0x10000);
  struct Case {
    const char* why;
    std::vector<std::string> args;
    std::vector<std::string> sim_faults;
    int status;
    std::string said;                  // on standard output
    std::vector<std::string> present;  // in the bench's folder after the run, but rom.bin
  };
  // In "only one level" the parent a/ is missing too, and the empty list checks that it was not
  // made on the way. The failed read announces its folder and still must leave none.
  const Case cases[] = {
      {"a new folder", {"fr", "new/"}, {}, 0,
       "Made the folder new/ for the dump.\n", {"new", "new/WRENLO_TEST-AWRE-v2.gba"}},
      {"a new folder for the save", {"sr", "saves/"}, {}, 0,
       "Made the folder saves/ for the dump.\n", {"saves", "saves/WRENLO_TEST-AWRE-v2.sav"}},
      {"no separator: a file", {"fr", "new"}, {}, 0, "", {"new"}},
      {"only one level", {"fr", "a/b/"}, {}, 255, "Can't open a/b/ file.\n", {}},
      {"a failed read", {"fr", "new/", "--twice"}, {"--flip-bit", "0x100", "--fault-read", "2"}, 255,
       "Made the folder new/ for the dump.\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    CartridgeBench bench;
    write_file_bytes(bench.file("rom.bin"), plain);
    std::vector<std::string> options = {"--rom", bench.file("rom.bin"), "--backup-type", "1", "--loader-resident"};
    options.insert(options.end(), c.sim_faults.begin(), c.sim_faults.end());
    ASSERT_TRUE(bench.start_sim(options)) << bench.sim_errors();
    const ProcessResult result = bench.run(c.args);
    ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    EXPECT_EQ(result.exit_status, c.status) << result.out << result.err;
    if (!c.said.empty()) {
      EXPECT_TRUE(contains(result.out, c.said)) << result.out;
    }
    // Flattens the bench one level deep, a folder directly followed by what it holds, so one list
    // comparison covers both the folder and its files.
    std::vector<std::string> present;
    for (const std::string& name : list_directory(bench.path())) {
      if (name == "rom.bin" || name == "root" || name == "transcript.txt") continue;  // the bench's own
      present.push_back(name);
      struct stat info {};
      if (stat(bench.file(name).c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        for (const std::string& inside : list_directory(bench.file(name))) present.push_back(name + "/" + inside);
    }
    EXPECT_EQ(present, c.present);
    // A row that succeeds lists its dump last, so back() is that file. The save row is left out
    // because no save image was given to compare with.
    if (c.status == 0 && c.args[0] == "fr") {
      EXPECT_EQ(read_file_bytes(bench.file(c.present.back())), plain);
    }
  }
}

}  // namespace
