#include "cart/verify.h"

#include "run/messages.h"
#include "run/run_exit.h"
#include "run/run_report.h"

void compare_read_back(VerifyTally& tally, std::uint32_t address, const std::uint8_t* wrote, const std::uint8_t* read,
                       std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) {
    if (wrote[i] == read[i]) continue;
    if (tally.differing == 0) {
      tally.first_address = address + static_cast<std::uint32_t>(i);
      tally.wrote = wrote[i];
      tally.read = read[i];
    }
    ++tally.differing;
  }
  tally.compared += static_cast<std::int64_t>(bytes);
}

void finish_verify(const VerifyTally& tally, const char* not_erased_hint) {
  run_report.verify = tally.differing == 0 ? VerifyResult::ok : VerifyResult::failed;
  run_report.verify_compared = tally.compared;
  run_report.verify_differing = tally.differing;
  run_report.first_difference = tally.first_address;
  if (tally.differing == 0) {
    say("\nVerify OK.\n");
    return;
  }
  say("\nVerify failed at 0x%X: wrote 0x%02X, read 0x%02X.\n", tally.first_address, tally.wrote, tally.read);
  say("0x%llX of 0x%llX bytes differ.\n", static_cast<unsigned long long>(tally.differing),
      static_cast<unsigned long long>(tally.compared));
  // Programming flash can only clear bits; only an erase sets them again.
  const bool only_cleared = (tally.read & ~tally.wrote & 0xFF) == 0;
  if (not_erased_hint != nullptr && only_cleared) say("%s\n", not_erased_hint);
  fail_run(RunFailure::verify_failed);
}
