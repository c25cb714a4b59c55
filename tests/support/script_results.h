// Reading the results file of the simulator's target script.
#pragma once

#include <string>
#include <vector>

// The replies the simulator recorded, one line per request, with each
// descriptor an open returned written as @K (the Kth open of the run), so
// the lines do not depend on the host's descriptor numbers.
std::vector<std::string> normalized_results(const std::string& path);

// The descriptor the host returned to each open the results file records,
// in order (-1 for a failed open), as the host numbered them.
std::vector<long> opened_descriptors(const std::string& path);
