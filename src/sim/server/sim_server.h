// The simulator's server: listens on a Unix-domain socket and/or on TCP
// 127.0.0.1, serves one tool run per connection, one connection after the
// other, and turns the byte stream of each into host frames for the cable.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

struct ServerSettings {
  std::string socket_path;  // empty: no Unix-domain socket
  bool tcp = false;
  std::uint16_t tcp_port = 0;  // 0: any free port (reported in the ready line)
  bool once = false;
  int ready_fd = -1;
  bool push = false;
};

// Listens, announces readiness, serves until stopped (SIGTERM, SIGINT) or,
// with `once`, until the first connection ends. Returns the exit status:
// 0 when no violation was reported, 1 otherwise, 2 when it cannot listen.
int server_run(const ServerSettings& settings);

}  // namespace sim
