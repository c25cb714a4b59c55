// The simulator's command line.
#pragma once

#include <string>

#include "sim/device/sim_cable.h"
#include "sim/device/sim_cartridge.h"
#include "sim/server/sim_faults.h"
#include "sim/server/sim_server.h"

namespace sim {

struct SimOptions {
  ServerSettings server;
  CableSettings cable;
  CartSettings cart;
  FaultSettings faults;
  std::string loader_root;  // default: $WRENLO_ROOT
  std::string image_out;
  std::string script;
  std::string results;
  std::string transcript;
  std::string replay;  // a trace to play back instead of the simulated cable
  bool help = false;
};

// Reads argv into *options. On a usage error returns false with a message.
bool parse_sim_options(int argc, char** argv, SimOptions* options, std::string* error);

extern const char* const SIM_HELP_TEXT;

}  // namespace sim
