#include "cli/run_sequence.h"

int main(int argc, char** argv) { run_tool(argc, argv); }
