// A transfer that moves less than asked, or fails, ends the run with 255.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "link/link.h"
#include "recording_backend.h"

namespace {

TEST(LinkFailure, ShortOrFailedTransferEndsTheRun) {
  struct Case {
    int index;
    std::int64_t moved;
  };
  for (const Case& c : {Case{0, -1}, Case{0, 1}, Case{1, 3}, Case{1, -1}}) {
    EXPECT_EXIT(
        {
          recording_backend::install();
          connect_cable();
          recording_backend::fail_transfer(c.index, c.moved);
          read_register(REG_STATUS);
          std::exit(0);
        },
        ::testing::ExitedWithCode(255), "")
        << "transfer " << c.index << " moving " << c.moved;
  }
}

}  // namespace
