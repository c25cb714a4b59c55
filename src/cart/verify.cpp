/*
 * Compares what the cartridge gave back with what was sent or with the file, and words the
 * verdict. compare_read_back is called chunk by chunk on one VerifyTally, which carries the counts
 * and the open run of differences from call to call. finish_verify or finish_comparison then
 * copies the tally into the CartResult and prints it. A difference goes to fail_run in the first
 * and is returned as false by the second.
 */
#include "cart/verify.h"

#include <bit>
#include <cstdio>

#include "run/messages.h"
#include "run/run_exit.h"

namespace {

// Takes one differing byte into the tally. Differences at 0x100, 0x101 and 0x105 give two ranges,
// 0x100-0x101 and 0x105-0x105.
void note_difference(VerifyTally& tally, std::uint32_t address, std::uint8_t wrote, std::uint8_t read) {
  if (tally.differing == 0) {
    tally.first_address = address;
    tally.wrote = wrote;
    tally.read = read;
  }
  // last_address starts at 0, so without the test of `differing` a first difference at address 1
  // would seem to join a run, leave `ranges` at 0 and index the arrays with -1.
  const bool joins_run = tally.differing > 0 && address == tally.last_address + 1;
  if (!joins_run) ++tally.ranges;
  const std::int64_t run = tally.ranges - 1;
  // Runs past the room in the arrays are still counted, just not stored.
  if (run < SHOWN_DIFFERING_RANGES) {
    if (!joins_run) tally.range_first[run] = address;
    tally.range_last[run] = address;
  }
  tally.last_address = address;
  ++tally.differing;
  // With 0xF0 written and 0x3C read, `set` is 0x0C and `cleared` is 0xC0: two bits each way.
  const unsigned set = static_cast<unsigned>(read & ~wrote & 0xFF);
  const unsigned cleared = static_cast<unsigned>(wrote & ~read & 0xFF);
  tally.bits_set += std::popcount(set);
  tally.bits_cleared += std::popcount(cleared);
  // The count goes up only for a byte with cleared bits, and its old value is 0 just once, so the
  // address kept is the first.
  if (cleared != 0 && tally.bytes_with_cleared++ == 0) tally.first_with_cleared = address;
}

void record_verdict(const VerifyTally& tally, CartResult& result) {
  result.verify = tally.differing == 0 ? VerifyResult::ok : VerifyResult::failed;
  result.verify_compared = tally.compared;
  result.verify_differing = tally.differing;
  result.first_difference = tally.first_address;
  result.differing_ranges = tally.ranges;
  result.bits_set = tally.bits_set;
  result.bits_cleared = tally.bits_cleared;
  // Slots without a run are copied as zeros. differing_ranges can be larger than the arrays, so a
  // reader must stop at the smaller of the two.
  for (int i = 0; i < SHOWN_DIFFERING_RANGES; ++i) {
    result.range_first[i] = tally.range_first[i];
    result.range_last[i] = tally.range_last[i];
  }
}

void say_how_many_differ(const VerifyTally& tally) {
  say("0x%llX of 0x%llX bytes differ.\n", static_cast<unsigned long long>(tally.differing),
      static_cast<unsigned long long>(tally.compared));
}

// Inclusive ranges, as a hex dump shows them: 0x100-0x103 is four bytes.
void say_differing_ranges(const VerifyTally& tally) {
  say("Differing ranges:");
  // Two limits, since `ranges` counts runs that were not stored; the line after the loop says how
  // many those are.
  for (std::int64_t i = 0; i < tally.ranges && i < SHOWN_DIFFERING_RANGES; ++i)
    say("%s 0x%X-0x%X", i == 0 ? "" : ",", tally.range_first[i], tally.range_last[i]);
  if (tally.ranges > SHOWN_DIFFERING_RANGES)
    say(" and %lld more", static_cast<long long>(tally.ranges - SHOWN_DIFFERING_RANGES));
  say(".\n");
}

void say_differing_bits(const VerifyTally& tally, const char* data) {
  say("Differing bits: %lld set on the cartridge where the %s has them clear, %lld clear where it has them set.\n",
      static_cast<long long>(tally.bits_set), data, static_cast<long long>(tally.bits_cleared));
}

// Programming flash only clears bits (1 to 0); only an erase sets them.
void explain_flash_read_back(const VerifyTally& tally, FlashReadBack flash) {
  // Comes first because both kinds of bits may differ at once, and the other two messages hold
  // only when no bit is wrongly set.
  if (tally.bits_set > 0) {
    say("The cartridge holds bits set that the data written clears, and programming clears bits: the write did not "
        "take there (a worn or write-protected flash, or a bad contact).\n");
  } else if (flash == FlashReadBack::erased) {
    say("Only bits that the data sets are clear on the cartridge: those bytes were not blank after the erase, so the "
        "erase did not take there (a worn or protected flash, or a bad contact).\n");
  } else {
    say("Only bits that the data sets are clear on the cartridge, and programming cannot set bits: those bytes were "
        "not blank (0xFF) before the write.\n");
  }
}

}  // namespace

void compare_read_back(VerifyTally& tally, std::uint32_t address, const std::uint8_t* wrote, const std::uint8_t* read,
                       std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) {
    if (wrote[i] != read[i]) note_difference(tally, address + static_cast<std::uint32_t>(i), wrote[i], read[i]);
  }
  // Counts equal bytes as well, since the report gives the differing bytes out of this total.
  tally.compared += static_cast<std::int64_t>(bytes);
}

void finish_verify(const VerifyTally& tally, FlashReadBack flash, const char* not_erased_hint, CartResult& result) {
  record_verdict(tally, result);
  if (tally.differing == 0) {
    say("\nVerify OK.\n");
    return;
  }
  say("\nVerify failed at 0x%X: wrote 0x%02X, read 0x%02X.\n", tally.first_address, tally.wrote, tally.read);
  say_how_many_differ(tally);
  // With no bit wrongly set, all the differing bits are ones the data sets and the cartridge holds
  // clear, the one case the hint speaks of.
  if (not_erased_hint != nullptr && tally.bits_set == 0) say("%s\n", not_erased_hint);
  say_differing_ranges(tally);
  say_differing_bits(tally, "data written");
  if (flash != FlashReadBack::not_flash) explain_flash_read_back(tally, flash);
  fail_run(RunFailure::verify_failed);
}

bool finish_comparison(const VerifyTally& tally, bool flash, CartResult& result) {
  record_verdict(tally, result);
  if (tally.differing == 0) {
    say("\nVerify OK.\n");
    return true;
  }
  say("\nVerify failed at 0x%X: file 0x%02X, cartridge 0x%02X.\n", tally.first_address, tally.wrote, tally.read);
  say_how_many_differ(tally);
  say_differing_ranges(tally);
  say_differing_bits(tally, "file");
  // The advice below rests on how flash is programmed and means nothing for a save memory.
  if (!flash) return false;
  // What writing the file there would take: a byte whose bits the file sets
  // and the cartridge holds clear needs an erase first.
  if (tally.bytes_with_cleared == 0) {
    // A file byte 0x0F over 0xFF only clears bits and lands here; 0xFF over 0x0F must set four and
    // takes the other branch. One such byte is enough to need the erase.
    say("Every differing byte only needs bits cleared: wrenlo fw can write the file there without an erase.\n");
  } else {
    say("0x%llX of the differing bytes, the first at 0x%X, need bits set that the cartridge holds clear: programming "
        "cannot set bits, so writing the file there needs an erase first (wrenlo fw --erase).\n",
        static_cast<unsigned long long>(tally.bytes_with_cleared), tally.first_with_cleared);
  }
  return false;
}
