// A whole fw --erase and a whole sw, run in this process's code against the
// simulator, seen through the journal's file calls and the cable backend at
// once: the entry is created, synced, given its name and its folder synced
// before the first command that changes the cartridge goes to the cable,
// and each block's progress is synced before the next block is changed,
// through the one file held open for it. No
// run of the tool can show this order (a stop between the calls looks the
// same from outside), so the calls are recorded where they are made.
//
// Each run goes in a child (a death test), where it ends through end_run as
// the tool does; the child writes every call to a log file as it is made,
// and the test reads the log afterwards.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "cartridge_bench.h"
#include "cli/run_sequence.h"
#include "link/cable_backend.h"
#include "link/cable_registers.h"
#include "platform/journal_files.h"
#include "cart/journal_entry.h"
#include "run/run_request.h"

namespace {

int log_fd = -1;

void log_line(const std::string& line) {
  const std::string text = line + "\n";
  if (write(log_fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
}

// The journal's file calls, logged, then made by the platform's own.
std::FILE* logged_create(const char* path) {
  log_line(std::string("create ") + path);
  return platform_journal_calls().create_file(path);
}
std::FILE* logged_open(const char* path) {
  log_line(std::string("open ") + path);
  return platform_journal_calls().open_existing(path);
}
bool logged_sync_file(std::FILE* file) {
  const bool synced = platform_journal_calls().sync_file(file);
  log_line(synced ? "sync file" : "sync file failed");
  return synced;
}
bool logged_sync_directory(const char* path) {
  const bool synced = platform_journal_calls().sync_directory(path);
  log_line(std::string(synced ? "sync folder " : "sync folder failed ") + path);
  return synced;
}
bool logged_move(const char* from, const char* to) {
  const bool moved = platform_journal_calls().move_file(from, to);
  log_line(std::string(moved ? "move " : "move failed ") + from + " " + to);
  return moved;
}
void logged_remove(const char* path) {
  log_line(std::string("remove ") + path);
  platform_journal_calls().remove_file(path);
}
const JournalFileCalls LOGGED_CALLS = {logged_create,         logged_open,  logged_sync_file,
                                       logged_sync_directory, logged_move, logged_remove};

// The cable backend of the build (the virtual cable to the simulator), with
// each loader command logged as it is sent: "cable FFFF0003 8000" (code,
// first argument).
std::map<PipeHandle, int> pipe_numbers;
const CableBackend& platform() { return platform_cable_backend(); }

PipeHandle logged_open_pipe(int number) {
  const PipeHandle pipe = platform().open_pipe(number);
  pipe_numbers[pipe] = number;
  return pipe;
}

std::uint32_t le32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

std::int64_t logged_write_pipe(PipeHandle pipe, const void* data, std::size_t length) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // A loader command: 18 bytes on the command pipe, 00 04, then the code and its arguments.
  if (pipe_numbers[pipe] == 0 && length == 18 && bytes[0] == 0x00 && bytes[1] == 0x04) {
    char text[48];
    std::snprintf(text, sizeof text, "cable %X %X", le32(bytes + 2), le32(bytes + 6));
    log_line(text);
  }
  return platform().write_pipe(pipe, data, length);
}

std::int64_t forward_read_pipe(PipeHandle pipe, void* data, std::size_t length) {
  return platform().read_pipe(pipe, data, length);
}
int forward_find_cable() { return platform().find_cable(); }
void forward_prepare_pipe(PipeHandle pipe) { platform().prepare_pipe(pipe); }

const CableBackend LOGGED_BACKEND = {"logged",          forward_find_cable, logged_open_pipe, forward_prepare_pipe,
                                     logged_write_pipe, forward_read_pipe,  nullptr,          nullptr};

// In the child: the run of `words`, in the bench's folder, against its
// simulator, with both seams logging to `log`. Never returns.
[[noreturn]] void run_logged(const CartridgeBench& bench, const std::string& log, std::vector<std::string> words) {
  log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  const int out = open(bench.file("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (log_fd < 0 || out < 0 || dup2(out, 1) < 0 || chdir(bench.path().c_str()) != 0) std::_Exit(3);
  setenv("WRENLO_ROOT", bench.file("root").c_str(), 1);
  setenv("WRENLO_CABLE", bench.sim_socket().c_str(), 1);
  setenv("XDG_STATE_HOME", bench.file("state").c_str(), 1);
  setenv("XDG_CACHE_HOME", bench.file("cache").c_str(), 1);
  use_journal_calls(&LOGGED_CALLS);
  use_cable_backend(&LOGGED_BACKEND);
  words.insert(words.begin(), "wrenlo");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  static RunRequest request;
  run_tool_with(static_cast<int>(words.size()), argv.data(), request);
}

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool starts_with(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }

std::string hex_code(std::uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", code);
  return text;
}

struct WholeRun {
  const char* what;
  std::vector<std::string> sim;  // the cartridge's options (files under the bench)
  std::vector<std::string> args;
  std::uint32_t change_code;     // the loader command that changes the cartridge
  int blocks;                    // the entry's blocks
};

TEST(JournalRunSeam, TheEntryIsOnTheDiskBeforeTheFirstChange) {
  const WholeRun runs[] = {
      // 0x3000 bytes at 0x1100 over erase blocks of 0x2000: three blocks, 0x0 to 0x6000.
      {"fw --erase", {"--rom", "rom.bin", "--erase-block", "0x2000", "--loader-resident"},
       {"fw", "data.bin", "0x1100", "0x3000", "--erase"}, LC_ERASE_BLOCK, 3},
      // 0x2800 bytes over an SRAM256K save: three journal blocks of 0x1000.
      {"sw", {"--rom", "rom.bin", "--backup-type", "1", "--save", "save.bin", "--loader-resident"},
       {"sw", "data.bin"}, LC_SRAM_WRITE, 3},
  };
  for (const WholeRun& run : runs) {
    SCOPED_TRACE(run.what);
    CartridgeBench bench;
    write_file_bytes(bench.file("rom.bin"), pattern_of(0x10000, 61));
    write_file_bytes(bench.file("save.bin"), pattern_of(0x8000, 62));
    write_file_bytes(bench.file("data.bin"), pattern_of(run.args[0] == "sw" ? 0x2800 : 0x3000, 63));
    std::vector<std::string> sim = run.sim;
    for (std::string& option : sim) {
      if (option.find(".bin") != std::string::npos) option = bench.file(option);
    }
    ASSERT_TRUE(bench.start_sim(sim)) << bench.sim_errors();
    const std::string log = bench.file("calls.log");
    EXPECT_EXIT(run_logged(bench, log, run.args), ::testing::ExitedWithCode(0), "");
    ASSERT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
    const std::vector<std::string> calls = lines_of(log);
    std::string all;
    for (const std::string& call : calls) all += call + "\n";
    const std::vector<unsigned char> printed = read_file_bytes(bench.file("out.txt"));
    SCOPED_TRACE(all + std::string(printed.begin(), printed.end()));

    // The entry: created under its temporary name (the blocks are read
    // into it), synced, named, its folder synced; then block 0 recorded
    // begun. `journal` holds the file calls alone from the entry's
    // creation on (sw's save copy goes through the same calls before it),
    // `where` their places among all the calls.
    const std::string folder = bench.state_dir() + "/journal";
    std::vector<std::string> journal;
    std::vector<std::size_t> where;
    std::size_t first = 0;
    while (first < calls.size() && !starts_with(calls[first], "create " + folder + "/.entry-")) ++first;
    for (std::size_t i = first; i < calls.size(); ++i) {
      if (!starts_with(calls[i], "cable ")) {
        journal.push_back(calls[i]);
        where.push_back(i);
      }
    }
    ASSERT_GE(journal.size(), 6u);
    ASSERT_TRUE(starts_with(journal[0], "create " + folder + "/.entry-")) << journal[0];
    const std::string temp = journal[0].substr(7);
    const std::string entry = folder + "/" + temp.substr(folder.size() + 2, temp.size() - folder.size() - 2 - 5);
    const std::vector<std::string> sealing = {"create " + temp, "sync file", "move " + temp + " " + entry,
                                              "sync folder " + folder, "open " + entry, "sync file"};
    EXPECT_EQ(std::vector<std::string>(journal.begin(), journal.begin() + 6), sealing);
    const std::size_t sealed = where[5];

    // No change before it; then each block changed only once the one
    // before it is recorded finished and it is recorded begun, each synced.
    const std::string change = "cable " + hex_code(run.change_code) + " ";
    std::vector<std::size_t> changes;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (starts_with(calls[i], change)) changes.push_back(i);
    }
    ASSERT_FALSE(changes.empty());
    EXPECT_GT(changes.front(), sealed) << "the cartridge was changed before its entry was on the disk";
    // The entry stays open for its records: each is one synced write, and
    // nothing is opened per block.
    int records_between_blocks = 0;
    std::size_t last_block_change = changes.front();
    for (std::size_t i = changes.front(); i < calls.size(); ++i) {
      EXPECT_FALSE(starts_with(calls[i], "open ")) << "at call " << i;
      if (calls[i] == "sync file") ++records_between_blocks;
      if (starts_with(calls[i], change) && records_between_blocks > 0) {
        // The previous block finished and this one begun.
        EXPECT_EQ(records_between_blocks, 2) << "at call " << i;
        records_between_blocks = 0;
        last_block_change = i;
      }
    }
    EXPECT_GT(last_block_change, changes.front()) << "only one block was changed";
    // The last block recorded finished once its change was sent; the entry removed at the end.
    EXPECT_EQ(records_between_blocks, 1);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "remove " + entry);
    EXPECT_EQ(calls.back(), "sync folder " + folder);
    EXPECT_FALSE(file_exists(entry));
  }
}

}  // namespace
