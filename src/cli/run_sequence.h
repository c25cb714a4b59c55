#pragma once

#include "run/run_request.h"

// The whole run of one invocation; returns the exit status of a usage error
// (every other end goes through end_run).
int run_tool(int argc, char** argv);

// The same run over a request the caller keeps (a harness that comes back
// from end_run closes the data file itself).
int run_tool_with(int argc, char** argv, RunRequest& request);
