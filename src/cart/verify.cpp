/*
 * Tallies where data read back differs from data sent or held in a file, then turns the tally into
 * a verdict. compare_read_back passes each mismatch to note_difference, which joins neighbouring
 * addresses into ranges. One tally has to go through every chunk before finish_verify or
 * finish_comparison records it in run_report. On a difference the first ends the run, while the
 * second returns false.
 */
#include "cart/verify.h"

#include <cstdio>

#include "run/messages.h"
#include "run/run_exit.h"
#include "run/run_report.h"

namespace {

void note_difference(VerifyTally& tally, std::uint32_t address, std::uint8_t wrote, std::uint8_t read) {
  if (tally.differing == 0) {
    tally.first_address = address;
    tally.wrote = wrote;
    tally.read = read;
  }
  // differing does not count this byte yet. The test above zero keeps address 1 from joining the
  // initial last_address of 0. Differences at 0x100, 0x101 and 0x103 make two ranges, 0x100-0x101
  // and 0x103-0x103.
  const bool joins_run = tally.differing > 0 && address == tally.last_address + 1;
  if (!joins_run) ++tally.ranges;
  const std::int64_t run = tally.ranges - 1;
  // Ranges past the shown limit are still counted, but they must not be stored: the arrays end
  // there.
  if (run < SHOWN_DIFFERING_RANGES) {
    if (!joins_run) tally.range_first[run] = address;
    tally.range_last[run] = address;
  }
  tally.last_address = address;
  ++tally.differing;
}

void record_verdict(const VerifyTally& tally) {
  run_report.verify = tally.differing == 0 ? VerifyResult::ok : VerifyResult::failed;
  run_report.verify_compared = tally.compared;
  run_report.verify_differing = tally.differing;
  run_report.first_difference = tally.first_address;
  run_report.differing_ranges = tally.ranges;
  for (int i = 0; i < SHOWN_DIFFERING_RANGES; ++i) {
    run_report.range_first[i] = tally.range_first[i];
    run_report.range_last[i] = tally.range_last[i];
  }
}

void say_how_many_differ(const VerifyTally& tally) {
  say("0x%llX of 0x%llX bytes differ.\n", static_cast<unsigned long long>(tally.differing),
      static_cast<unsigned long long>(tally.compared));
}

}  // namespace

void compare_read_back(VerifyTally& tally, std::uint32_t address, const std::uint8_t* wrote, const std::uint8_t* read,
                       std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) {
    if (wrote[i] != read[i]) note_difference(tally, address + static_cast<std::uint32_t>(i), wrote[i], read[i]);
  }
  tally.compared += static_cast<std::int64_t>(bytes);
}

void finish_verify(const VerifyTally& tally, const char* not_erased_hint) {
  record_verdict(tally);
  if (tally.differing == 0) {
    say("\nVerify OK.\n");
    return;
  }
  say("\nVerify failed at 0x%X: wrote 0x%02X, read 0x%02X.\n", tally.first_address, tally.wrote, tally.read);
  say_how_many_differ(tally);
  // Programming flash can only clear bits; only an erase sets them again.
  const bool only_cleared = (tally.read & ~tally.wrote & 0xFF) == 0;
  if (not_erased_hint != nullptr && only_cleared) say("%s\n", not_erased_hint);
  fail_run(RunFailure::verify_failed);
}

bool finish_comparison(const VerifyTally& tally) {
  record_verdict(tally);
  if (tally.differing == 0) {
    say("\nVerify OK.\n");
    return true;
  }
  say("\nVerify failed at 0x%X: file 0x%02X, cartridge 0x%02X.\n", tally.first_address, tally.wrote, tally.read);
  say_how_many_differ(tally);
  // Inclusive ranges, as a hex dump shows them: 0x100-0x103 is four bytes.
  say("Differing ranges:");
  for (std::int64_t i = 0; i < tally.ranges && i < SHOWN_DIFFERING_RANGES; ++i)
    say("%s 0x%X-0x%X", i == 0 ? "" : ",", tally.range_first[i], tally.range_last[i]);
  if (tally.ranges > SHOWN_DIFFERING_RANGES)
    say(" and %lld more", static_cast<long long>(tally.ranges - SHOWN_DIFFERING_RANGES));
  say(".\n");
  return false;
}
