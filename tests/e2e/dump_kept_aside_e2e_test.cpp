// A read that completed but whose output cannot take the target's place
// keeps the data under its temporary name and says which, instead of
// deleting a whole dump. The real binary against the simulator.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cartridge_bench.h"

namespace {

// The temporary file of a running read, once it is there ("" if it never
// shows within the guard).
std::string wait_for_temporary(const CartridgeBench& bench) {
  for (int tries = 0; tries < 600; ++tries) {
    for (const std::string& name : list_directory(bench.path()))
      if (name.rfind(".wrenlo-", 0) == 0) return name;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "";
}

// The simulator is held still while the run starts, so the run waits at its
// first exchange with its temporary file made; then a folder takes the
// target's name (or the target is already one held by nobody), and the run
// goes on to its end. The rename cannot replace a folder that holds a file.
TEST(DumpKeptAside, TargetThatBecameAFolder) {
  for (const char* command : {"fr", "sr"}) {
    SCOPED_TRACE(command);
    CartridgeBench bench;
    const ByteVector rom = pattern_of(0x8000, 31);
    const ByteVector save = pattern_of(0x8000, 32);
    write_file_bytes(bench.file("rom.bin"), rom);
    write_file_bytes(bench.file("save.bin"), save);
    ASSERT_TRUE(bench.start_sim({"--rom", bench.file("rom.bin"), "--save", bench.file("save.bin"), "--backup-type",
                                 "1", "--loader-resident"}))
        << bench.sim_errors();
    ASSERT_EQ(kill(bench.sim_pid(), SIGSTOP), 0);
    ProcessOptions options;
    options.working_directory = bench.path();
    options.environment = {{"WRENLO_ROOT", bench.file("root")}, {"WRENLO_CABLE", bench.sim_socket()}};
    RunningProcess run(wrenlo_binary(), {command, "dump.bin", "0", "0x2000"}, options);
    const std::string temporary = wait_for_temporary(bench);
    ASSERT_FALSE(temporary.empty());
    make_dirs(bench.file("dump.bin"));
    write_file_bytes(bench.file("dump.bin/in-the-way"), {1});
    ASSERT_EQ(kill(bench.sim_pid(), SIGCONT), 0);
    ProcessResult result = run.wait(60);

    EXPECT_EQ(result.exit_status, 255) << result.out << result.err;
    const std::string message = "\nError: can't replace dump.bin file; the data read is kept in " + temporary + ".\n";
    ASSERT_GE(result.out.size(), message.size()) << result.out;
    EXPECT_EQ(result.out.substr(result.out.size() - message.size()), message);
    EXPECT_EQ(result.err, "wrenlo: can't replace dump.bin with " + temporary + ": Is a directory\n");
    const ByteVector& source = std::string(command) == "fr" ? rom : save;
    EXPECT_EQ(read_file_bytes(bench.file(temporary)), slice(source, 0, 0x2000));
    EXPECT_EQ(bench.stop_sim(), 0) << bench.sim_errors();
  }
}

}  // namespace
