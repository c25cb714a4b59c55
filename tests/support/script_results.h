// Reading the results file of the simulator's target script.
#pragma once

#include <string>
#include <vector>

// The replies the simulator recorded, one line per request, with each
// descriptor an open returned written as @K (the Kth open of the run), so
// the lines do not depend on the host's descriptor numbers.
std::vector<std::string> normalized_results(const std::string& path);
