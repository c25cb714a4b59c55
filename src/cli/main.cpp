#include "cli/run_sequence.h"
#include "platform/platform.h"

// Windows: the command line as typed, from its wide form (see platform.h).
int main(int argc, char** argv) {
  keep_standard_descriptors_taken();
  if (!take_command_line_as_typed(&argc, &argv)) return 255;
  run_tool(argc, argv);
}
