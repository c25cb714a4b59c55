// --report FILE: the text report of a cartridge command, written whole
// however the run ends through its one exit: a good dump with every digest
// checked against another library's, a dump whose two reads differ, a run
// stopped at a safe point, a write with its verify. The real binary against
// the simulator.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "cartridge_bench.h"
#include "dump_facts.h"

namespace {

// Compares the reports that runs leave behind with values worked out from the ROM or save image
// the test itself supplied. A bench is filled, the simulator started, one command run and the
// simulator stopped before the report is read; the interrupt test first makes a clean run to learn
// at which frame to stop. Failures are provoked through simulator options, so they fall on a known
// byte or frame and the expected text can be exact. Where the order of the report matters, the
// pieces are searched for from a position that moves forward; elsewhere a substring search is
// enough.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Takes the bytes as they are, so a failed check prints the report readably and the string
// searches work on it.
std::string text_of(const ByteVector& bytes) { return std::string(bytes.begin(), bytes.end()); }

struct Case {
  const char* why;
  std::vector<std::string> sim_options;
  std::vector<std::string> args;
  // Pieces of text, not always whole lines: "Duration: " stops before a value that changes from
  // run to run, and "last stage: ..." begins in the middle of its line.
  std::vector<std::string> lines;  // in the report, in this order
  bool hashes_of_rom;              // the digests are those of the whole ROM
};

TEST(DumpReport, EveryFieldOfTheRunsEnd) {
  // One image serves as the cartridge, as the source of the database and as the source of the
  // expected digests, so the three agree by construction.
  const ByteVector rom = made_up_rom();  // 0x40000 bytes, a good header, in the database
  const std::string database = made_up_database(rom);
  const std::string header =
      "Header (dump): title \"" + MADE_UP_TITLE + "\", game code \"AWRE\", maker \"01\", version 2\nHeader check: OK\n";
  // In the second row the flipped bit is in the second read, yet the digest expected is that of
  // the unspoiled ROM: the report hashes what the first read delivered. The third row writes a
  // save, so its byte count (0x8000 is 32768) and digest are those of save.new and the ROM header
  // stays unread.
  const Case cases[] = {
      {"a good dump",
       {},
       {"fr", "dump.gba", "--dat", "db.xml"},
       {"wrenlo 0.1.0\n", "libgcrypt ", "Platform: Linux; backend: virtual cable\n", "Command: fr dump.gba\n",
        "Cartridge: flash ROM, 0x40000 bytes; save memory SRAM256K, 0x8000 bytes; cart variant 0\n", header,
        "Range: 0x40000 bytes from 0x0 of the ROM (last stage: read, 0x40000 bytes of it)\n",
        "Bytes: 262144 (0x40000)\n", "Duration: ", "Reads: 1\n", "Verify: not done\n",
        "CRC32: " + crc32_of(rom) + "\nMD5: " + md5_of(rom) + "\nSHA-1: " + sha1_of(rom) +
            "\nSHA-256: " + sha256_of(rom) + "\n",
        "Database: match \"Wrenlo Test & Friends (World)\"\n", "Ended: status 0, ok\n"},
       true},
      {"two reads that differ",
       {"--flip-bit", "0x1234:3", "--fault-read", "2"},
       {"fr", "dump.gba", "--twice"},
       // The header was read, though no dump was put in place.
       {header, "last stage: read again, 0x40000 bytes of it)\n", "Reads: 2, they differ in 0x1 bytes\n", "SHA-256: " + sha256_of(rom) + "\n",
        "Ended: status 255, reads_differ\n"},
       true},
      {"a write and its verify",
       {},
       {"sw", "save.new"},
       {"Command: sw save.new\n", "Header: not read\n", "last stage: read back and compared, 0x8000 bytes of it)\n",
        "Bytes: 32768 (0x8000)\n", "Verify: ok\n", "SHA-256: " + sha256_of(pattern_of(0x8000, 92)) + "\n",
        "Database: not asked\n", "Ended: status 0, ok\n"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    CartridgeBench bench;
    write_file_bytes(bench.file("rom.bin"), rom);
    write_file_bytes(bench.file("db.xml"), ByteVector(database.begin(), database.end()));
    write_file_bytes(bench.file("save.new"), pattern_of(0x8000, 92));
    // An older report is in place, so the check on the first line after the run shows that it was
    // replaced and not added to.
    write_file_bytes(bench.file("report.txt"), {'o', 'l', 'd'});
    std::vector<std::string> options = {"--rom", bench.file("rom.bin"), "--backup-type", "1", "--save",
                                        bench.file("save.bin"), "--loader-resident"};
    options.insert(options.end(), c.sim_options.begin(), c.sim_options.end());
    ASSERT_TRUE(bench.start_sim(options)) << bench.sim_errors();
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--report", "report.txt"});
    const ProcessResult result = bench.run(args);
    ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    const std::string report = text_of(read_file_bytes(bench.file("report.txt")));
    EXPECT_EQ(report.rfind("wrenlo report\n", 0), 0u) << report;
    // Each search starts behind the last piece found, so a piece that is there but too early
    // counts as missing. After a miss the position stays where it was, and the later pieces are
    // still checked on their own.
    std::size_t at = 0;
    for (const std::string& line : c.lines) {
      const std::size_t found = report.find(line, at);
      EXPECT_NE(found, std::string::npos) << "not in the report (in this order): " << line << "\n" << report;
      if (found != std::string::npos) at = found + line.size();
    }
    EXPECT_FALSE(contains(result.out, "report")) << result.out;  // nothing said of it when it was written
    // rfind with position 0 only tests the start of the name: no temporary file may remain, also
    // after the run whose reads differ.
    for (const std::string& name : list_directory(bench.path())) EXPECT_NE(name.rfind(".wrenlo-", 0), 0u) << name;
  }
}

// Ctrl-C at a safe point: the report says how far the run got, and the
// header, which had been read.
TEST(DumpReport, AStopAtASafePointIsReported) {
  // Twice 0x40000 bytes, so that the stop can fall between two parts of the read and leave exactly
  // the first half done.
  const ByteVector rom = image_with_header("STOPPED", "AWSE", "01", 4, 0x80000);
  // A run without interruption, made only for its transcript. Its frame numbers hold for the
  // second bench only while both use the same ROM, simulator options and command; a change to one
  // must be made to the other.
  CartridgeBench clean;
  write_file_bytes(clean.file("rom.bin"), rom);
  ASSERT_TRUE(clean.start_sim({"--rom", clean.file("rom.bin"), "--loader-resident"})) << clean.sim_errors();
  ASSERT_EQ(clean.run({"fr", "dump.gba"}).exit_status, 0);
  ASSERT_EQ(clean.stop_sim(), 0) << clean.sim_errors();
  // Looks up the frame that carries this command in the transcript. A result of 0 means it was not
  // found, and the test ends there, since an interrupt at frame 0 would prove nothing.
  const unsigned long frame = nth_command_frame(clean.transcript(), 1, {0x00, 0x04, 0x12, 0x00, 0xFF, 0xFF}, 1);
  ASSERT_NE(frame, 0u);

  CartridgeBench bench;
  write_file_bytes(bench.file("rom.bin"), rom);
  ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--loader-resident", "--interrupt-on-frame",
                               std::to_string(frame)}))
      << bench.sim_errors();
  const ProcessResult result = bench.run({"fr", "dump.gba", "--report", "report.txt"});
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  // The process must die of the signal itself and not exit with a number, so that a calling shell
  // sees a real interrupt. The report gives the same end as 130, which is 128 plus SIGINT's 2.
  EXPECT_EQ(result.signal_number, SIGINT) << result.out;
  const std::string report = text_of(read_file_bytes(bench.file("report.txt")));
  // The digests cover only what arrived before the stop: 0x40000 bytes, 262144 in decimal, of the
  // 0x80000 asked for.
  const ByteVector first = slice(rom, 0, 0x40000);
  // The literals are wrapped in std::string because all elements of a braced list in a range-for
  // must have one type, and the joined ones are strings already.
  for (const std::string& line :
       {std::string("Header (dump): title \"STOPPED\", game code \"AWSE\", maker \"01\", version 4\n"
                    "Header check: OK\n"),
        std::string("Range: 0x80000 bytes from 0x0 of the ROM (last stage: read, 0x40000 bytes of it)\n"),
        std::string("Bytes: 262144 (0x40000)\n"), "CRC32: " + crc32_of(first) + "\n",
        "SHA-256: " + sha256_of(first) + "\n", std::string("Ended: status 130, interrupted\n")}) {
    EXPECT_TRUE(contains(report, line)) << line << "\n" << report;
  }
}

// With --json too: both reports read the same results, so a run that
// failed after data moved gives the same digests in each, however many
// reports ask for them.
TEST(DumpReport, TheJsonReportAgreesWithIt) {
  const ByteVector rom = made_up_rom();
  CartridgeBench bench;
  write_file_bytes(bench.file("rom.bin"), rom);
  ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--loader-resident", "--flip-bit", "0x1234:3",
                               "--fault-read", "2"}))
      << bench.sim_errors();
  // The text report goes to its file and the JSON to standard output, so one failing run supplies
  // both and their digests can be held against the same image.
  const ProcessResult result = bench.run({"fr", "dump.gba", "--twice", "--json", "--report", "report.txt"});
  ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  EXPECT_EQ(result.exit_status, 255) << result.err;
  const nlohmann::json json = nlohmann::json::parse(result.out, nullptr, false);
  // Also false for output that did not parse, so the lookups below work on a real object.
  ASSERT_TRUE(json.is_object()) << result.out;
  EXPECT_EQ(json["error"], "reads_differ");
  EXPECT_EQ(json["bytes"], 0x40000);
  EXPECT_EQ(json["crc32"], crc32_of(rom));
  EXPECT_EQ(json["sha1"], sha1_of(rom));
  EXPECT_EQ(json["reads"], 2);
  EXPECT_EQ(json["reads_differ"]["bytes_differing"], 1);
  // 4660 is 0x1234, the byte with the flipped bit. A range gives its first and last byte, so a
  // single byte has the same number twice.
  EXPECT_EQ(json["reads_differ"]["first_ranges"], nlohmann::json::parse("[[4660,4660]]"));
  const std::string report = text_of(read_file_bytes(bench.file("report.txt")));
  for (const std::string& line : {"CRC32: " + crc32_of(rom) + "\n", "SHA-1: " + sha1_of(rom) + "\n",
                                  std::string("Reads: 2, they differ in 0x1 bytes\n"),
                                  std::string("Ended: status 255, reads_differ\n")}) {
    EXPECT_TRUE(contains(report, line)) << line << "\n" << report;
  }
}

// --report without FILE, with fr DIR/ and sr DIR/: beside the dump, under
// its name and number with .txt; never over a file, also when the dump
// failed and has no name of its own in the folder.
TEST(DumpReport, WithoutFileTheReportTakesTheDumpsName) {
  const ByteVector rom = image_with_header("WRENLO TEST", "AWRE", "01", 2, 0x10000);
  const std::string stem = "WRENLO_TEST-AWRE-v2";
  const std::string header =
      "title \"WRENLO TEST\", game code \"AWRE\", maker \"01\", version 2\nHeader check: OK\n";
  struct Case {
    const char* why;
    std::vector<std::string> args;
    std::vector<std::string> sim_faults;
    std::vector<std::string> there;  // in out/ before the run
    int status;
    std::string dump;    // in out/ after the run; "": none
    std::string report;  // in out/ after the run
    std::vector<std::string> lines;  // in the report
  };
  // Dump and report share one number, which must be free for both: in the second row the bare name
  // is taken by a .sav and " (2)" by a .txt, so both files get " (3)". The "--" ends the options;
  // without it "new/" would be read as the FILE of --report. In the last row the folder made for
  // the dump stays although the read failed, since the report is in it.
  const Case cases[] = {
      {"a dump", {"fr", "out/", "--report"}, {}, {}, 0, stem + ".gba", stem + ".txt",
       {"Header (dump): " + header, "Saved as: out/" + stem + ".gba\n", "Ended: status 0, ok\n"}},
      {"the option after it is an option", {"sr", "out/", "--report", "--json"}, {},
       {stem + ".sav", stem + " (2).txt"}, 0, stem + " (3).sav", stem + " (3).txt",
       {"Header (cartridge): " + header, "Saved as: out/" + stem + " (3).sav\n"}},
      {"a folder made for it", {"fr", "--report", "--", "new/"}, {}, {}, 0, stem + ".gba", stem + ".txt",
       {"Ended: status 0, ok\n"}},
      {"a failed dump, its name taken by a report", {"fr", "out/", "--twice", "--report"},
       {"--flip-bit", "0x100", "--fault-read", "2"}, {stem + ".txt"}, 255, "", stem + " (2).txt",
       {"Header (dump): " + header, "Reads: 2, they differ in 0x1 bytes\n", "Ended: status 255, reads_differ\n"}},
      {"a failed dump into a folder made for it", {"fr", "--twice", "--report", "--", "new/"},
       {"--flip-bit", "0x100", "--fault-read", "2"}, {}, 255, "", stem + ".txt", {"Ended: status 255, reads_differ\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    CartridgeBench bench;
    write_file_bytes(bench.file("rom.bin"), rom);
    // Decided by the last argument, so a row that wants its folder made by the run must put "new/"
    // at the end.
    const bool made = c.args.back() == "new/";
    const std::string folder = made ? "new" : "out";
    if (!made) {
      ASSERT_EQ(mkdir(bench.file("out").c_str(), 0755), 0);
    }
    const ByteVector old = {'o', 'l', 'd'};
    // These files go into out/, which exists only when the run does not make its own folder; a row
    // with "new/" must leave this list empty.
    for (const std::string& name : c.there) write_file_bytes(bench.file("out/" + name), old);
    std::vector<std::string> options = {"--rom", bench.file("rom.bin"), "--backup-type", "1", "--loader-resident"};
    options.insert(options.end(), c.sim_faults.begin(), c.sim_faults.end());
    ASSERT_TRUE(bench.start_sim(options)) << bench.sim_errors();
    const ProcessResult result = bench.run(c.args);
    ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    EXPECT_EQ(result.exit_status, c.status) << result.out << result.err;
    // Both streams together, because the row with --json has its messages on the error stream and
    // the others on standard output.
    const std::string said = result.out + result.err;
    EXPECT_TRUE(contains(said, "Report saved as " + folder + "/" + c.report + ".\n")) << said;
    const std::string report = text_of(read_file_bytes(bench.file(folder + "/" + c.report)));
    // The same forward search as in the first test: order counts, and a miss does not move the
    // position.
    std::size_t at = 0;
    for (const std::string& line : c.lines) {
      const std::size_t found = report.find(line, at);
      EXPECT_NE(found, std::string::npos) << "not in the report (in this order): " << line << "\n" << report;
      if (found != std::string::npos) at = found + line.size();
    }
    for (const std::string& name : c.there) EXPECT_EQ(read_file_bytes(bench.file("out/" + name)), old) << name;
    // The complete content expected: what was there, the dump if there is one, and the report.
    // Comparing whole lists also catches a stray temporary file or a dump left by a failed run.
    std::vector<std::string> expected = c.there;
    if (!c.dump.empty()) expected.push_back(c.dump);
    expected.push_back(c.report);
    // The folder's listing comes in sorted order, so the expected names must be sorted as well; a
    // space sorts before a dot, which puts "name (2).txt" ahead of "name.txt".
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list_directory(bench.file(folder)), expected);
    // True for the one row that asks for JSON; the other rows have no JSON on standard output to
    // parse.
    if (c.args[1] == "out/" && c.args.back() == "--json") {
      const nlohmann::json json = nlohmann::json::parse(result.out, nullptr, false);
      ASSERT_TRUE(json.is_object()) << result.out;
      EXPECT_EQ(json["report_file"], "out/" + c.report);
      EXPECT_EQ(json["named_file"], "out/" + c.dump);
    }
  }
}

// --report without FILE where no dump names it: refused before the cable,
// nothing made; --report FILE and --report=FILE keep their meaning.
TEST(DumpReport, WithoutFileElsewhereItIsRefused) {
  // One text for every refusal, whether --report stands last or is followed by another option,
  // which is not taken as its FILE.
  const std::string refused =
      "Option --report needs FILE here: only fr DIR/ and sr DIR/ name the report after their dump.\n";
  struct Case {
    const char* why;
    std::vector<std::string> args;
    int status;
    std::string said;
    std::vector<std::string> made;  // files the run leaves, but the bench's own
  };
  // In the last row the value is empty, so the message has two spaces where it would stand. The
  // rows with status 0 leave "said" empty and are judged by the files they make.
  const Case cases[] = {
      {"a dump into a file", {"fr", "dump.gba", "--report"}, 255, refused, {}},
      {"a dump into a file, an option after", {"fr", "--report", "--twice", "dump.gba"}, 255, refused, {}},
      {"a dump into standard output", {"fr", "-", "--report"}, 255, refused, {}},
      {"a write", {"sw", "save.new", "--report"}, 255, refused, {}},
      {"FILE after it", {"fr", "dump.gba", "--report", "r.txt"}, 0, "", {"dump.gba", "r.txt"}},
      {"FILE before the command", {"--report", "r.txt", "fr", "dump.gba"}, 0, "", {"dump.gba", "r.txt"}},
      {"--report=FILE", {"fr", "dump.gba", "--report=r.txt"}, 0, "", {"dump.gba", "r.txt"}},
      {"--report= is empty", {"fr", "dump.gba", "--report="}, 255, "Bad value  for option --report.\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    CartridgeBench bench;
    write_file_bytes(bench.file("rom.bin"), pattern_of(0x10000, 94));
    write_file_bytes(bench.file("save.new"), pattern_of(0x8000, 95));
    ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--backup-type", "1", "--loader-resident"}))
        << bench.sim_errors();
    const ProcessResult result = bench.run(c.args);
    ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    EXPECT_EQ(result.exit_status, c.status) << result.out << result.err;
    // An empty text would be found in any output, so the check is skipped instead of passing
    // without meaning.
    if (!c.said.empty()) {
      EXPECT_TRUE(contains(result.out + result.err, c.said)) << result.out << result.err;
    }
    // The transcript shows whether the cable was used: a refused run must leave it empty, a good
    // one must not. Each failing row here is therefore a refusal, and a row that fails later in
    // the run would not fit this table.
    EXPECT_EQ(bench.transcript().empty(), c.status != 0) << "refused before the cable, or run";
    std::vector<std::string> left;
    for (const std::string& name : list_directory(bench.path()))
      if (name != "rom.bin" && name != "save.new" && name != "root" && name != "transcript.txt") left.push_back(name);
    // Compared in the order of the listing, so a row must name its files sorted, as "dump.gba"
    // before "r.txt".
    EXPECT_EQ(left, c.made);
  }
}

}  // namespace
