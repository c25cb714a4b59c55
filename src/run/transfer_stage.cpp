#include "run/transfer_stage.h"

#include <cstdio>

#include "run/interrupted_run.h"
#include "run/interruption.h"
#include "run/messages.h"
#include "run/outside_text.h"
#include "run/progress.h"
#include "run/run_deadline.h"

namespace {

StageAccount account;
const RunRequest* output = nullptr;  // reading: the data file
bool finishing_said = false;
StageStepHook step_hook = nullptr;

unsigned long long hex(std::int64_t value) { return static_cast<unsigned long long>(value); }

long long blocks(std::int64_t bytes) { return static_cast<long long>((bytes + account.block - 1) / account.block); }

// The output's name as a message shows it.
const char* output_name() { return shown_file_name(output->data_file.name); }

[[noreturn]] void stop_reading() {
  const bool rom = account.device == Device::rom;
  if (output->data_file.stream == stdout) {
    if (rom) {
      stop_interrupted_run("Interrupted: 0x%llX of 0x%llX bytes read from 0x%llX, and written to standard output.\n",
                           hex(account.moved), hex(account.length), hex(account.start));
    }
    stop_interrupted_run("Interrupted: 0x%llX of 0x%llX bytes read.\n", hex(account.moved), hex(account.length));
  }
  if (rom) {
    stop_interrupted_run("Interrupted: 0x%llX of 0x%llX bytes read from 0x%llX; %s was not written (a previous file "
                         "of that name is kept).\n",
                         hex(account.moved), hex(account.length), hex(account.start), output_name());
  }
  stop_interrupted_run("Interrupted: 0x%llX of 0x%llX bytes read; %s was not changed.\n", hex(account.moved),
                       hex(account.length), output_name());
}

// The stage's account as the run's last lines.
[[noreturn]] void stop_interrupted() {
  const bool rom = account.device == Device::rom;
  switch (account.stage) {
    case Stage::reading: stop_reading();
    case Stage::rereading:
      if (output->data_file.stream == stdout) {
        stop_interrupted_run("Interrupted during the second read (0x%llX of 0x%llX bytes): the first read, written to "
                             "standard output, was complete but is unchecked.\n",
                             hex(account.moved), hex(account.length));
      }
      stop_interrupted_run("Interrupted during the second read (0x%llX of 0x%llX bytes): the first read was complete "
                           "but is unchecked; %s was not written (a previous file of that name is kept).\n",
                           hex(account.moved), hex(account.length), output_name());
    case Stage::keeping:
      if (rom) stop_interrupted_run("Interrupted before anything was erased: the ROM was not changed.\n");
      stop_interrupted_run("Interrupted while the save was being copied; nothing was written.\n");
    case Stage::writing:
      stop_interrupted_run("Interrupted: 0x%llX of 0x%llX bytes written from 0x%llX, none of them verified; the %s "
                           "from 0x%llX on was not changed.\n",
                           hex(account.moved), hex(account.length), hex(account.start), rom ? "ROM" : "save",
                           hex(account.start + account.moved));
    case Stage::erasing:
      stop_interrupted_run("Interrupted: %lld of %lld blocks erased from 0x%llX; the ROM from 0x%llX on was not "
                           "changed.\n",
                           static_cast<long long>(account.moved / account.block), blocks(account.length),
                           hex(account.start), hex(account.start + account.moved));
    case Stage::rewriting:
      stop_interrupted_run("Interrupted: %lld of %lld erase blocks from 0x%llX erased and written, none of them "
                           "verified; the ROM from 0x%llX on was not changed.\n",
                           static_cast<long long>(account.moved / account.block), blocks(account.length),
                           hex(account.start), hex(account.start + account.moved));
    case Stage::verifying:
      stop_interrupted_run(rom ? "Interrupted: all 0x%llX bytes written from 0x%llX, 0x%llX of them verified.\n"
                               : "Interrupted: all 0x%llX bytes were written from 0x%llX, 0x%llX of them verified.\n",
                           hex(account.length), hex(account.start), hex(account.moved));
    case Stage::comparing:
      stop_interrupted_run("Interrupted: 0x%llX of 0x%llX bytes compared from 0x%llX; the cartridge was not changed.\n",
                           hex(account.moved), hex(account.length), hex(account.start));
    case Stage::none: break;
  }
  stop_interrupted_run("Interrupted.\n");
}

}  // namespace

void begin_stage(Stage stage, Device device, std::int64_t start, std::int64_t length) {
  account = StageAccount{stage, device, start, length, 0, account.block, -1};
  finishing_said = false;
}

void stage_reads_into(const RunRequest& request) { output = &request; }

void stage_in_erase_blocks(std::int64_t block) { account.block = block; }

void stage_open_block(std::int64_t at) { account.open_block = at; }

void stage_moved(char mark, std::int64_t bytes) {
  print_progress(mark, bytes);
  account.moved += bytes;
}

const StageAccount& stage_account() { return account; }

void at_safe_point() {
  if (!interruption_requested()) return;
  if (account.open_block < 0) stop_interrupted();
  if (!finishing_said) {
    start_new_line();
    if (interruption_signal() != 0) {
      say("Finishing block 0x%llX before stopping; press Ctrl-C again to stop now.\n", hex(account.open_block));
    } else {
      // No signal asked: the time limit did, and its grace ends the run at once.
      say("Finishing block 0x%llX before stopping (--timeout); the run ends at once if the block is not finished "
          "%u s after the time limit.\n",
          hex(account.open_block), COMMAND_DEADLINE_GRACE_MS / 1000);
    }
    finishing_said = true;
  }
}

void at_end_of_reading(const char* unchanged) {
  if (!interruption_requested()) return;
  if (unchanged != nullptr) {
    stop_interrupted_run("Interrupted after the last block was read; %s was not changed.\n", unchanged);
  }
  stop_interrupted_run("Interrupted after the last block was read.\n");
}

void set_stage_step_hook(StageStepHook hook) { step_hook = hook; }

void stage_step_done() {
  if (step_hook != nullptr) step_hook(account);
}
