// Numbers as options and the target script write them: decimal or 0x hex,
// an optional leading minus, an optional k or m suffix (x1024, x1048576).
#pragma once

#include <cstdint>
#include <string>

namespace sim {

bool parse_sim_number(const std::string& text, std::int64_t* value);

}  // namespace sim
