// The simulator's command line: where each option's value lands, and the
// exact message of each usage error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "sim/sim_options.h"

namespace sim {
namespace {

// Runs command lines through parse_sim_options inside the test process, with no simulator started,
// and checks the settings or the message that come back. The parse() helper turns a list of words
// into an argv and returns the success flag, the filled options and the error text together, so a
// test can look at whichever part it needs. Accepted lines are checked setting by setting, refused
// ones against the whole message. The WRENLO_ROOT variable belongs to the process and is therefore
// shared by the tests, so those that touch it also clear it.
struct Parsed {
  bool ok;
  SimOptions options;
  std::string error;
};

// The words are taken by value because argv needs writable char pointers into strings that stay
// alive during the call. No null pointer ends the array, so argc alone tells where it stops.
Parsed parse(std::vector<std::string> words) {
  // The program name has to go in before any pointer is taken: inserting at the front moves the
  // strings, and pointers collected earlier would no longer match them.
  words.insert(words.begin(), "wrenlo-sim");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  Parsed parsed{false, {}, {}};
  parsed.ok = parse_sim_options(static_cast<int>(argv.size()), argv.data(), &parsed.options, &parsed.error);
  return parsed;
}

// Mixes "--name value" with "--name=value", and decimal with hexadecimal and suffixed numbers, so
// that both spellings and the number forms are covered in one line.
TEST(SimCommandLine, EveryOptionLandsInItsSetting) {
  unsetenv("WRENLO_ROOT");
  const Parsed parsed = parse({"--socket", "/tmp/s", "--tcp=0x10", "--once", "--push", "--ready-fd", "7",
                               "--stale-words", "3", "--ready-after=2", "--loader-resident", "--loader-root", "root",
                               "--image-out", "image.bin", "--rom", "rom.bin", "--rom-size", "8m", "--rom-type", "1",
                               "--erase-block", "64k", "--save=save.bin", "--backup-type", "6", "--cart-variant",
                               "0xFFFFFFFF", "--script", "s.txt", "--results", "r.txt", "--transcript", "t.txt",
                               "--close-after-frame", "9", "--short-write", "10", "--short-read", "11",
                               "--fault-connection", "2"});
  ASSERT_TRUE(parsed.ok) << parsed.error;
  const SimOptions& o = parsed.options;
  EXPECT_EQ(o.server.socket_path, "/tmp/s");
  EXPECT_TRUE(o.server.tcp);
  // The port was given as 0x10, so the 0x prefix is honoured: 16, not 10 or 0.
  EXPECT_EQ(o.server.tcp_port, 16);
  EXPECT_TRUE(o.server.once);
  EXPECT_TRUE(o.server.push);
  EXPECT_EQ(o.server.ready_fd, 7);
  EXPECT_EQ(o.cable.stale_words, 3u);
  EXPECT_EQ(o.cable.ready_after, 2u);
  EXPECT_TRUE(o.cable.loader_resident);
  EXPECT_EQ(o.loader_root, "root");
  EXPECT_EQ(o.image_out, "image.bin");
  EXPECT_EQ(o.cart.rom_path, "rom.bin");
  // The suffix m multiplies by 2^20, so 8m is 8388608 bytes; likewise 64k below becomes 0x10000.
  EXPECT_EQ(o.cart.rom_size, 8 << 20);
  EXPECT_EQ(o.cart.rom_type, 1u);
  EXPECT_EQ(o.cart.erase_block, 0x10000u);
  EXPECT_EQ(o.cart.save_path, "save.bin");
  EXPECT_EQ(o.cart.backup_type, 6u);
  // The largest 32-bit value must come through whole, neither refused nor cut to a signed range.
  EXPECT_EQ(o.cart.cart_variant, 0xFFFFFFFFu);
  EXPECT_EQ(o.script, "s.txt");
  EXPECT_EQ(o.results, "r.txt");
  EXPECT_EQ(o.transcript, "t.txt");
  EXPECT_EQ(o.faults.close_after_frame, 9u);
  EXPECT_EQ(o.faults.short_write, 10u);
  EXPECT_EQ(o.faults.short_read, 11u);
  EXPECT_EQ(o.faults.connection, 2u);
  EXPECT_FALSE(o.help);
  EXPECT_TRUE(o.replay.empty());
}

// The environment only fills in for a missing --loader-root; an explicit one wins even while the
// variable is set.
TEST(SimCommandLine, LoaderRootDefaultsToTheEnvironment) {
  setenv("WRENLO_ROOT", "/from/env", 1);
  EXPECT_EQ(parse({"--tcp", "0"}).options.loader_root, "/from/env");
  EXPECT_EQ(parse({"--tcp", "0", "--loader-root=/given"}).options.loader_root, "/given");
  unsetenv("WRENLO_ROOT");
}

// Without --help, a line naming neither --socket nor --tcp is an error; asking for help lifts that
// demand.
TEST(SimCommandLine, HelpNeedsNoListener) {
  for (const char* help : {"--help", "-h"}) {
    const Parsed parsed = parse({help});
    EXPECT_TRUE(parsed.ok) << help << ": " << parsed.error;
    EXPECT_TRUE(parsed.options.help) << help;
  }
}

// Options about listening and the transcript go together with --replay. Those that describe the
// cartridge, the loader or faults clash with it, as the last cases of UsageErrors show.
TEST(SimCommandLine, ReplayTakesOnlyListeningOptions) {
  const Parsed parsed =
      parse({"--socket", "s", "--tcp", "0", "--once", "--push", "--ready-fd", "3", "--transcript", "t", "--replay", "r"});
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.options.replay, "r");
}

struct UsageError {
  std::vector<std::string> words;
  const char* error;
};

TEST(SimCommandLine, UsageErrors) {
  // Several cases sit just past a limit: port 65536 is one above the largest 16-bit port, and
  // 0x10:8 names a bit beyond 0 to 7. Others fix which complaint wins: a trailing --bogus lacks a
  // value before it is unknown, and of two options that clash with --replay the message names the
  // earlier one.
  const UsageError cases[] = {
      {{"--once=1", "--tcp", "0"}, "--once takes no value"},
      {{"--tcp", "0", "--loader-resident=yes"}, "--loader-resident takes no value"},
      {{"--help="}, "--help takes no value"},
      {{"--socket"}, "--socket needs a value"},
      {{"--tcp", "0", "--bogus"}, "--bogus needs a value"},  // an unknown option is taken to need a value
      {{"stray"}, "unexpected argument \"stray\""},
      {{"--bogus", "1", "--tcp", "0"}, "unknown option \"--bogus\""},
      {{"--tcp", "0", "--bogus=1"}, "unknown option \"--bogus\""},
      {{"-h=1"}, "unexpected argument \"-h=1\""},  // only --name=value is split
      {{"--tcp", "65536"}, "bad number for --tcp: \"65536\""},
      {{"--tcp="}, "bad number for --tcp: \"\""},
      {{"--tcp", "0", "--erase-block", "0"}, "bad number for --erase-block: \"0\""},
      {{"--tcp", "0", "--backup-type=8"}, "bad number for --backup-type: \"8\""},
      {{"--tcp", "0", "--rom-size", "4g"}, "bad number for --rom-size: \"4g\""},
      {{"--tcp", "0", "--stale-words", "-1"}, "bad number for --stale-words: \"-1\""},
      {{"--tcp", "0", "--short-read", "0"}, "bad number for --short-read: \"0\""},
      {{"--tcp", "0", "--flip-bit", "0x10:8"}, "bad number for --flip-bit: \"0x10:8\""},
      {{"--tcp", "0", "--flip-bit", "0x10:"}, "bad number for --flip-bit: \"0x10:\""},
      {{"--tcp", "0", "--write-protect", "0x100"}, "bad number for --write-protect: \"0x100\""},
      {{"--tcp", "0", "--write-protect", "0x100:0"}, "bad number for --write-protect: \"0x100:0\""},
      {{"--tcp", "0", "--fault-read", "0"}, "bad number for --fault-read: \"0\""},
      {{"--ready-fd", "0x100001", "--tcp", "0"}, "bad number for --ready-fd: \"0x100001\""},
      {{"--once", "--push"}, "give --socket PATH or --tcp PORT (or both)"},
      {{"--tcp", "0", "--replay", "t", "--fault-connection", "1", "--rom", "r"},
       "--replay answers from the trace alone; it takes no --fault-connection"},
      {{"--loader-resident", "--replay", "t", "--tcp", "0"},
       "--replay answers from the trace alone; it takes no --loader-resident"},
  };
  for (const UsageError& c : cases) {
    const Parsed parsed = parse(c.words);
    EXPECT_FALSE(parsed.ok) << c.error;
    // The text is compared whole, so rewording a message in the parser means changing this table
    // too.
    EXPECT_EQ(parsed.error, c.error);
  }
}

}  // namespace
}  // namespace sim
