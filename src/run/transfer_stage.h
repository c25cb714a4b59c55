// A long cartridge transfer, stage by stage: a range moved in bounded
// commands (or save-memory blocks) with its progress marks, its safe points
// and its account of how far it got. Every flash, save and compare command
// runs its transfers through here, so a run asked to stop (run/interruption.h)
// stops only where the loader is idle and says, in the stage's own words,
// what was done and what the cartridge now holds. A per-step hook lets a
// record of the transfer follow it as each command or block completes.
#pragma once

#include <cstdint>

#include "run/run_request.h"

// Between two loader commands the loader is idle: a safe point. Inside an
// erase block (`fw --erase`) the block is made whole before the run stops.
enum class Stage {
  none,
  reading,    // the device into the data file
  rereading,  // fr, sr --twice: the range read again, compared with the first read
  keeping,    // what a write replaces, copied before it is changed
  writing,    // the data file onto the device
  erasing,    // whole erase blocks (fe)
  rewriting,  // erase blocks erased and written one after another (fw --erase)
  verifying,  // the written range read back and compared
  comparing,  // the device compared with the data file (fv, sv)
};

enum class Device { rom, save };

// How far the stage has got.
struct StageAccount {
  Stage stage = Stage::none;
  Device device = Device::rom;
  std::int64_t start = 0;  // the range the stage works on
  std::int64_t length = 0;
  std::int64_t moved = 0;  // bytes of it read, written, erased or verified
  std::int64_t block = 0;  // erasing, rewriting: the erase block size
  std::int64_t open_block = -1;  // rewriting: the block being made whole, -1 between blocks
};

// A new stage of `length` bytes at `start`; its marks counted from 0.
void begin_stage(Stage stage, Device device, std::int64_t start, std::int64_t length);

// reading: the output, named when the stage stops.
void stage_reads_into(const RunRequest& request);

// erasing, rewriting: the erase block size, for the count of blocks.
void stage_in_erase_blocks(std::int64_t block);

// rewriting: the block at `at` is being erased and written (-1: none).
void stage_open_block(std::int64_t at);

// `bytes` of the stage moved: the progress mark, counted towards the account.
void stage_moved(char mark, std::int64_t bytes);

const StageAccount& stage_account();

// A safe point: after a request to stop, outside an open erase block, the
// run ends here with the stage's account (run/interrupted_run.h); inside
// one it says once that the block is finished first.
void at_safe_point();

// The last safe point of a read command, once its last block has moved:
// `unchanged` names the output the stop leaves as it was (nullptr for
// standard output).
void at_end_of_reading(const char* unchanged);

// Called once each bounded command or block of a stage is complete, with
// the account so far; nullptr for none.
using StageStepHook = void (*)(const StageAccount& account);
void set_stage_step_hook(StageStepHook hook);

// One command or block of the stage is complete.
void stage_step_done();

// `length` bytes as loader commands of at most `command_span` bytes:
// start_command(offset, span) for each, then move_chunk(offset, chunk) for
// each chunk of at most `chunk_limit` bytes of its data phase; a safe point
// between two commands. A length of 0 still makes one command with one
// empty chunk.
template <typename StartCommand, typename MoveChunk>
void in_bounded_commands(std::int32_t length, std::int32_t command_span, std::int32_t chunk_limit,
                         StartCommand start_command, MoveChunk move_chunk) {
  const auto smaller = [](std::int64_t a, std::int64_t b) { return static_cast<std::int32_t>(a < b ? a : b); };
  std::int32_t offset = 0;
  do {
    if (offset != 0) at_safe_point();
    const std::int32_t span_end = offset + smaller(length - offset, command_span);
    start_command(offset, span_end - offset);
    do {
      const std::int32_t chunk = smaller(span_end - offset, chunk_limit);
      move_chunk(offset, chunk);
      offset += chunk;
    } while (offset != span_end);
    stage_step_done();
  } while (offset != length);
}

// `length` bytes as blocks of `block` bytes, each one command:
// move_block(offset, bytes) with the bytes of the range in it (fewer in a
// last block the range fills in part); a safe point before each.
template <typename MoveBlock>
void in_blocks(std::int64_t length, std::int32_t block, MoveBlock move_block) {
  for (std::int64_t offset = 0; offset < length; offset += block) {
    at_safe_point();
    move_block(offset, static_cast<std::int32_t>(length - offset < block ? length - offset : block));
    stage_step_done();
  }
}
