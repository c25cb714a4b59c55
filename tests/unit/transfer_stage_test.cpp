// A long transfer's steps: how a range is cut into bounded commands and
// blocks, and the account the per-step hook sees as each one completes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "run/progress.h"
#include "run/transfer_stage.h"

namespace {

std::vector<StageAccount> steps;

void record_step(const StageAccount& account) { steps.push_back(account); }

struct Piece {
  std::int64_t offset;
  std::int64_t size;
  bool operator==(const Piece&) const = default;
};

class TransferStage : public ::testing::Test {
 protected:
  void SetUp() override {
    steps.clear();
    set_stage_step_hook(record_step);
    progress_start("test", 0);
  }
  void TearDown() override { set_stage_step_hook(nullptr); }
};

TEST_F(TransferStage, BoundedCommandsCoverTheRangeAndReportEachCommandOnce) {
  struct Case {
    std::int32_t length;
    std::vector<Piece> commands;
    std::vector<Piece> chunks;
  };
  // Commands of at most 10 bytes, chunks of at most 4.
  const Case cases[] = {
      {25, {{0, 10}, {10, 10}, {20, 5}}, {{0, 4}, {4, 4}, {8, 2}, {10, 4}, {14, 4}, {18, 2}, {20, 4}, {24, 1}}},
      {10, {{0, 10}}, {{0, 4}, {4, 4}, {8, 2}}},
      {0, {{0, 0}}, {{0, 0}}},  // one empty command with one empty chunk
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    steps.clear();
    begin_stage(Stage::writing, Device::rom, 0x100, c.length);
    std::vector<Piece> commands;
    std::vector<Piece> chunks;
    in_bounded_commands(
        c.length, 10, 4, [&](std::int32_t offset, std::int32_t span) { commands.push_back({offset, span}); },
        [&](std::int32_t offset, std::int32_t chunk) {
          chunks.push_back({offset, chunk});
          stage_moved('W', chunk);
        });
    EXPECT_EQ(commands, c.commands);
    EXPECT_EQ(chunks, c.chunks);
    ASSERT_EQ(steps.size(), c.commands.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
      // Each step sees every byte of its command counted, and the stage it belongs to.
      EXPECT_EQ(steps[i].moved, c.commands[i].offset + c.commands[i].size);
      EXPECT_EQ(steps[i].stage, Stage::writing);
      EXPECT_EQ(steps[i].start, 0x100);
      EXPECT_EQ(steps[i].length, c.length);
    }
  }
}

TEST_F(TransferStage, BlocksEndWithTheRangeAndAStageStartsItsCountAfresh) {
  begin_stage(Stage::reading, Device::save, 0, 999);
  stage_moved('R', 5);
  begin_stage(Stage::verifying, Device::save, 0x200, 0x250);
  std::vector<Piece> blocks;
  in_blocks(0x250, 0x100, [&](std::int64_t offset, std::int32_t bytes) {
    blocks.push_back({offset, bytes});
    stage_moved('V', bytes);
  });
  EXPECT_EQ(blocks, (std::vector<Piece>{{0, 0x100}, {0x100, 0x100}, {0x200, 0x50}}));
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].moved, 0x100);
  EXPECT_EQ(steps[2].moved, 0x250);
  EXPECT_EQ(steps[2].device, Device::save);
  EXPECT_EQ(stage_account().moved, 0x250);
}

}  // namespace
