// Times a 32 MiB flash read through wrenlo-sim, as the tool makes it: one
// LC_ROM_READ, then 8192 LongReadRequests of 0x1000 bytes, each followed by
// its read. Usage: sim_bench [--push] [more wrenlo-sim options]
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "sim_process.h"
#include "vcable_client.h"

// Defaults come first and the caller's arguments are appended after them; --push goes to the
// simulator and also switches the client, so both ends get the same mode.
int main(int argc, char** argv) {
  bool push = false;
  std::vector<std::string> options = {"--once", "--loader-resident", "--rom-size", "32m"};
  for (int i = 1; i < argc; ++i) {
    options.push_back(argv[i]);
    if (std::string(argv[i]) == "--push") push = true;
  }
  SimProcess sim(options);
  if (!sim.started()) {
    std::fprintf(stderr, "the simulator did not start: %s\n", sim.error_output().c_str());
    return 1;
  }
  VcableClient host;
  if (!host.connect_unix(sim.socket_path())) return 1;
  host.set_push(push);
  host.open_pipes();
  // The length to read is taken from the loader's answer, not from the 32m above.
  std::uint32_t rom_size = host.loader_command(0xFFFF0001, 0, 0, 3).at(1);

  auto begin = std::chrono::steady_clock::now();
  host.loader_command(0xFFFF0012, 0x08000000, rom_size, 0);
  std::uint64_t bytes = 0;
  // A failed link ends the loop early; bytes then shows how much really arrived.
  for (std::uint32_t left = rom_size; left > 0 && !host.failed();) {
    std::uint32_t chunk = left < 0x1000 ? left : 0x1000;
    // The request counts 4-byte words, rounded up: 0x1000 bytes ask for 0x400 words, a last chunk
    // of 5 bytes for 2.
    bytes += host.long_read((chunk + 3) / 4).size();
    left -= chunk;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // Closed before the wait, so the simulator is not waited for while this end still holds the
  // connection.
  host.close_connection();
  int status = sim.wait_exit();
  std::printf("flash read of 0x%X bytes (%llu received) in %.3f s, %.1f MiB/s, %s mode, simulator exit %d\n",
              rom_size, static_cast<unsigned long long>(bytes), seconds, bytes / seconds / (1 << 20),
              push ? "push" : "pull", status);
  // Tested after the printout, so a broken run still shows its figures but exits with 1.
  return host.failed() || status != 0 ? 1 : 0;
}
