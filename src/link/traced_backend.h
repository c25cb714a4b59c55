// --trace as a cable backend: it stands in front of the backend the run
// chose, writes every call into the run's trace (run/run_trace.h) and
// forwards it, so the link layer itself never asks whether a trace is on.
#pragma once

#include <string>
#include <vector>

// Starts the run's trace (its header names the backend in use) and puts the
// traced backend in front of that backend for the rest of the run. Ends the
// run when the file cannot be created.
void start_link_trace(const char* path, bool full, const std::vector<std::string>& command_line);
