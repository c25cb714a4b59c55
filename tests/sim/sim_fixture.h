// What the simulator's socket tests share: a temporary directory, loader
// files under it, a simulator started with given options, and a client
// connected to it with its pipes open.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim_process.h"
#include "temp_dir.h"
#include "vcable_client.h"

constexpr std::uint32_t LOADER_FIRST_SIZE = 0x100;    // zero-padded to 0x8000 in the image
constexpr std::uint32_t LOADER_SECOND_SIZE = 0x1234;

class SimTest : public ::testing::Test {
 protected:
  // Writes the two loader files under dir and returns the image they make.
  Bytes install_loader() {
    return install_loader_files(dir.path(), pattern_bytes(LOADER_FIRST_SIZE, 1), pattern_bytes(LOADER_SECOND_SIZE, 2));
  }
  std::vector<std::string> loader_root_option() { return {"--loader-root", dir.path()}; }

  // Starts the simulator; fails the test when it does not come up.
  SimProcess& start(const std::vector<std::string>& options) {
    sim = std::make_unique<SimProcess>(options);
    EXPECT_TRUE(sim->started()) << sim->error_output();
    return *sim;
  }

  // Connects `client` (default: the fixture's) and opens its pipes.
  void connect(VcableClient& to, bool push = false) {
    ASSERT_TRUE(to.connect_unix(sim->socket_path()));
    to.set_push(push);
    to.open_pipes();
  }
  void connect(bool push = false) { connect(client, push); }

  // Boot, loader upload and identification, as a first cartridge run makes them.
  void load_loader(const Bytes& image) {
    client.read_register(1);
    client.boot();
    client.upload(image);
    client.loader_command(0xFFFF000C, 0, 0, 1);
    client.loader_command(0xFFFF0001, 0, 0, 3);
    client.loader_command(0xFFFF0021, 0, 0, 1);
    client.write_register(1, 0x12345678);
  }

  TempDir dir;
  std::unique_ptr<SimProcess> sim;
  VcableClient client;
};
