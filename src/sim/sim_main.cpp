// wrenlo-sim: the cable simulator. See docs/simulator.md.
#include <cstdio>
#include <string>

#include "sim/device/sim_cable.h"
#include "sim/device/sim_cartridge.h"
#include "sim/device/sim_upload.h"
#include "sim/replay/sim_replay.h"
#include "sim/script/sim_script_player.h"
#include "sim/server/sim_faults.h"
#include "sim/server/sim_server.h"
#include "sim/server/sim_transcript.h"
#include "sim/sim_options.h"

// Parses the options, sets up either a replay or the simulated cable, runs the server to its end
// and then closes up. The exit status is 2 for bad options or a failed setup, 0 for help, and
// otherwise whatever server_run returns.
int main(int argc, char** argv) {
  sim::SimOptions options;
  std::string error;
  if (!sim::parse_sim_options(argc, argv, &options, &error)) {
    std::fprintf(stderr, "wrenlo-sim: %s\n\n%s", error.c_str(), sim::SIM_HELP_TEXT);
    return 2;
  }
  if (options.help) {
    std::fputs(sim::SIM_HELP_TEXT, stdout);
    return 0;
  }
  if (!options.replay.empty()) {
    // The trace alone answers: no cable, cartridge or script is set up.
    if (!sim::replay_load(options.replay, &error) || !sim::transcript_open(options.transcript, &error)) {
      std::fprintf(stderr, "wrenlo-sim: %s\n", error.c_str());
      sim::replay_unload();
      return 2;
    }
    int status = sim::server_run(options.server);
    sim::transcript_close();
    sim::replay_unload();
    return status;
  }
  // The chain stops at the first failure, so error holds that step's message and the later steps
  // are not tried.
  if (!sim::cart_open(options.cart, &error) || !sim::script_load(options.script, &error) ||
      !sim::script_open_results(options.results, &error) || !sim::transcript_open(options.transcript, &error)) {
    std::fprintf(stderr, "wrenlo-sim: %s\n", error.c_str());
    sim::cart_close();
    return 2;
  }
  sim::upload_set_loader_root(options.loader_root);
  sim::upload_set_image_out(options.image_out);
  sim::cable_init(options.cable);
  sim::faults_init(options.faults);
  int status = sim::server_run(options.server);
  // Closed only once the server has returned, so that its last lines are still recorded; closing
  // also writes out what stdio has buffered.
  sim::transcript_close();
  sim::script_close_results();
  sim::cart_close();
  return status;
}
