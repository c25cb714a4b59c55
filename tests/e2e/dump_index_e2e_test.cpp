// The dump database's index kept between runs, end to end: a second run
// takes it instead of reading the XML, a changed database is read again,
// a damaged or planted index is ignored and made again, and a cache that
// cannot be written changes nothing of the run. The verdict is checked
// every time: the index only narrows the search.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>

#include "cartridge_bench.h"
#include "dump_facts.h"

namespace {

namespace fs = std::filesystem;

void write_text(const std::string& path, const std::string& text) {
  write_file_bytes(path, ByteVector(text.begin(), text.end()));
}

// A database of one entry of the dump's size, named `name` (four letters,
// so that every version has the same size) with the hashes of `image`.
std::string database(const std::string& name, const ByteVector& image) {
  return "<?xml version=\"1.0\"?>\n<datafile>\n  <game name=\"" + name + " (World)\">\n    <rom name=\"r.gba\" size=\"" +
         std::to_string(image.size()) + "\" crc=\"" + crc32_of(image) + "\" sha1=\"" + sha1_of(image) +
         "\"/>\n  </game>\n</datafile>\n";
}

// Rewrites the file in place (same inode), then sets its time `hours_ago`.
void rewrite(const std::string& path, const std::string& text, int hours_ago) {
  write_text(path, text);
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(hours_ago));
}

std::string the_index(const std::string& cache) {
  std::string found;
  int count = 0;
  if (fs::exists(cache + "/wrenlo")) {
    for (const auto& entry : fs::directory_iterator(cache + "/wrenlo")) {
      found = entry.path().string();
      ++count;
    }
  }
  return count == 1 ? found : "";
}

ino_t inode_of(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST(DumpIndex, KeptUsedAndMadeAgainWhenItCannotBeTrusted) {
  CartridgeBench bench;
  const ByteVector good = made_up_rom();
  ByteVector other = good;
  other[0x1000] ^= 0xFF;
  write_file_bytes(bench.file("rom.bin"), good);
  const std::string db = bench.file("db.xml");
  const std::string cache = bench.file("cache");
  ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--loader-resident"})) << bench.sim_errors();
  const std::string matches = "Database: matches \"Good (World)\".\n";
  // A verdict that does not vouch for the dump suggests a second read.
  const std::string differs =
      "Database: same size as \"Evil (World)\" but different hashes: this dump differs from the known-good one.\n" +
      READ_TWICE_SUGGESTION;
  const auto dump_says = [&](const std::string& line) {
    const ProcessResult result = bench.run({"fr", "dump.bin", "--dat", "db.xml"});
    EXPECT_EQ(result.exit_status, 0) << result.out;
    const std::string expected = hash_line(good) + header_lines(good, DUMP_VERDICT) + line;
    ASSERT_GE(result.out.size(), expected.size()) << result.out;
    EXPECT_EQ(result.out.substr(result.out.size() - expected.size()), expected);
  };

  // A database just written is not indexed (it may change again within
  // the same tick of the file system's clock); one left alone is.
  write_text(db, database("Good", good));
  dump_says(matches);
  EXPECT_EQ(the_index(cache), "");
  rewrite(db, database("Good", good), 3);
  dump_says(matches);
  const std::string index = the_index(cache);
  ASSERT_NE(index, "");
  EXPECT_EQ(fs::status(index).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // Taken as it is: not written again.
  const ino_t kept = inode_of(index);
  dump_says(matches);
  EXPECT_EQ(inode_of(index), kept);

  // The same size, a new time, new content: read again, the index made anew.
  rewrite(db, database("Evil", other), 2);
  dump_says(differs);
  EXPECT_NE(inode_of(index), kept);
  rewrite(db, database("Good", good), 1);
  dump_says(matches);

  // Stale past what its facts show (the time put back by hand): the entry
  // is not where the index says, so the whole file is read.
  const auto good_time = fs::last_write_time(db);
  write_text(db, database("Evil", other));
  fs::last_write_time(db, good_time);
  dump_says(differs);

  // Damaged, cut short, or open to others: ignored and written again.
  rewrite(db, database("Good", good), 4);
  dump_says(matches);
  const ByteVector whole = read_file_bytes(index);
  ByteVector damaged = whole;
  // A bit of the candidate's digest bits (the last 4 bytes are the CRC32,
  // before them the candidate's group, bits and place): only the index's
  // own check tells, and taken as it is it would hide the match.
  damaged[damaged.size() - 4 - 8] ^= 0x01;
  ByteVector cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() - 3));
  for (const ByteVector* planted : {&std::as_const(damaged), &std::as_const(cut), &whole}) {
    write_file_bytes(index, *planted);
    fs::permissions(index, planted == &whole ? fs::perms::all : fs::perms::owner_read | fs::perms::owner_write);
    const ino_t before = inode_of(index);
    dump_says(matches);
    EXPECT_NE(inode_of(index), before);
    EXPECT_EQ(read_file_bytes(index), whole);
    EXPECT_EQ(fs::status(index).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
}

// A cache that cannot be made (its place is a file) is no failure.
TEST(DumpIndex, UnwritableCacheChangesNothing) {
  CartridgeBench bench;
  const ByteVector good = made_up_rom();
  write_file_bytes(bench.file("rom.bin"), good);
  rewrite(bench.file("db.xml"), database("Good", good), 3);
  write_text(bench.file("not-a-folder"), "x");
  ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--loader-resident"})) << bench.sim_errors();
  ProcessOptions options;
  options.working_directory = bench.path();
  options.environment = {{"WRENLO_ROOT", bench.file("root")},
                         {"WRENLO_CABLE", bench.sim_socket()},
                         {"XDG_STATE_HOME", bench.file("state")},
                         {"XDG_CACHE_HOME", bench.file("not-a-folder")}};
  const ProcessResult result = run_wrenlo({"fr", "dump.bin", "--dat", "db.xml"}, options);
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  EXPECT_EQ(result.exit_status, 0) << result.out;
  const std::string expected = hash_line(good) + header_lines(good, DUMP_VERDICT) + "Database: matches \"Good (World)\".\n";
  ASSERT_GE(result.out.size(), expected.size()) << result.out;
  EXPECT_EQ(result.out.substr(result.out.size() - expected.size()), expected);
  EXPECT_EQ(result.err, "");
}

}  // namespace
