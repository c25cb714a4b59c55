#pragma once

// The whole run of one invocation; returns the exit status of a usage error
// (every other end goes through end_run).
int run_tool(int argc, char** argv);
