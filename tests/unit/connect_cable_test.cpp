// Connecting the cable: its pipes opened in order, once; no cable ends the
// run with 255.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "link/link.h"
#include "recording_backend.h"

namespace {

TEST(ConnectCable, OpensPipesZeroTwoOneAndOnlyOnce) {
  recording_backend::install();
  connect_cable();
  connect_cable();
  std::vector<std::string> seen;
  // append, not +: GCC 12 at -O3 warns falsely (-Wrestrict) inside libstdc++ on the latter
  for (const PipeCall& call : recording_backend::calls()) seen.push_back(std::string(1, call.kind).append(std::to_string(call.pipe)));
  EXPECT_EQ(seen, (std::vector<std::string>{"O0", "P0", "O2", "P2", "O1", "P1"}));
  recording_backend::uninstall();
}

// Should connect_cable return after all, exit(0) gives status 0 and the expectation fails.
TEST(ConnectCable, NoCableEndsWithMinusOne) {
  EXPECT_EXIT(
      {
        recording_backend::install();
        recording_backend::set_cable_present(false);
        connect_cable();
        std::exit(0);
      },
      ::testing::ExitedWithCode(255), "");
}

}  // namespace
