// wrenlo-sim: the cable simulator. See docs/simulator.md.
#include <cstdio>
#include <string>

#include "sim/sim_cable.h"
#include "sim/sim_cartridge.h"
#include "sim/sim_faults.h"
#include "sim/sim_options.h"
#include "sim/sim_script_player.h"
#include "sim/sim_server.h"
#include "sim/sim_transcript.h"
#include "sim/sim_upload.h"

int main(int argc, char** argv) {
  SimOptions options;
  std::string error;
  if (!parse_sim_options(argc, argv, &options, &error)) {
    std::fprintf(stderr, "wrenlo-sim: %s\n\n%s", error.c_str(), SIM_HELP_TEXT);
    return 2;
  }
  if (options.help) {
    std::fputs(SIM_HELP_TEXT, stdout);
    return 0;
  }
  if (!cart_open(options.cart, &error) || !script_load(options.script, &error) ||
      !script_open_results(options.results, &error) || !transcript_open(options.transcript, &error)) {
    std::fprintf(stderr, "wrenlo-sim: %s\n", error.c_str());
    cart_close();
    return 2;
  }
  upload_set_loader_root(options.loader_root);
  upload_set_image_out(options.image_out);
  cable_init(options.cable);
  faults_init(options.faults);
  int status = server_run(options.server);
  transcript_close();
  script_close_results();
  cart_close();
  return status;
}
