#include "cart/read_twice.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "cart/staging_layout.h"
#include "cart/verify.h"
#include "run/data_file.h"
#include "run/data_hashes.h"
#include "run/messages.h"
#include "run/outside_text.h"
#include "run/progress.h"
#include "run/run_exit.h"
#include "run/run_options.h"
#include "run/transfer_buffer.h"

namespace {

// Into standard output, a FIFO or a device the first read cannot be read
// back: a digest of each span of it is kept instead (a few bytes each).
constexpr std::int64_t DIGEST_SPAN = ROM_COMMAND_SPAN;

bool twice = false;  // this run reads twice
const RunRequest* output = nullptr;
CartResult* results = nullptr;  // the run's, given at twice_begin
Device device = Device::rom;
std::int64_t range_start = 0;
std::int64_t range_length = 0;
std::FILE* first_read = nullptr;  // the first read as the temporary file holds it; nullptr: digests
bool first_read_ended = false;    // the file held fewer bytes: the rest is blank (--trim)
std::vector<std::uint64_t> first_digests;  // one per span, sized once
std::vector<std::uint64_t> second_digests;
VerifyTally tally;  // wrote: the first read, read: the second

unsigned long long hex(std::int64_t value) { return static_cast<unsigned long long>(value); }

// A span's digest from the CRC32 of each of its chunks, in order; both
// reads cut the range into the same chunks.
void add_to_digests(std::vector<std::uint64_t>& digests, std::int64_t offset, const std::uint8_t* bytes,
                    std::size_t size) {
  while (size > 0) {
    const std::size_t span = static_cast<std::size_t>(offset / DIGEST_SPAN);
    const std::int64_t span_end = (offset / DIGEST_SPAN + 1) * DIGEST_SPAN;
    const std::size_t here = span_end - offset < static_cast<std::int64_t>(size)
                                 ? static_cast<std::size_t>(span_end - offset)
                                 : size;
    const std::uint64_t crc = buffer_crc32(bytes, here);
    digests[span] = (digests[span] ^ crc) * 0x100000001B3ULL + here;
    offset += static_cast<std::int64_t>(here);
    bytes += here;
    size -= here;
  }
}

// The first read's `size` bytes at the current place of its file; a file
// that ends first (the blank tail --trim leaves out) gives blank bytes.
void next_of_first_read(std::uint8_t* into, std::size_t size) {
  std::size_t got = 0;
  if (!first_read_ended) {
    got = std::fread(into, 1, size, first_read);
    if (got < size) {
      if (std::ferror(first_read)) {
        say("\nError: can't read %s file back to compare the two reads.\n", shown_file_name(output->data_file.name));
        fail_run(RunFailure::file);
      }
      first_read_ended = true;
    }
  }
  std::memset(into + got, 0xFF, size - got);
}

void record_range(std::int64_t index, std::uint32_t first, std::uint32_t last) {
  if (index >= SHOWN_DIFFERING_RANGES) return;
  results->reads_range_first[index] = first;
  results->reads_range_last[index] = last;
}

void say_ranges(std::int64_t count) {
  say("Differing ranges:");
  for (std::int64_t i = 0; i < count && i < SHOWN_DIFFERING_RANGES; ++i)
    say("%s 0x%X-0x%X", i == 0 ? "" : ",", results->reads_range_first[i], results->reads_range_last[i]);
  if (count > SHOWN_DIFFERING_RANGES) say(" and %lld more", static_cast<long long>(count - SHOWN_DIFFERING_RANGES));
  say(".\n");
}

// The file's comparison: where and how the bytes differ.
void say_byte_differences() {
  say("\nThe two reads differ at 0x%X: first read 0x%02X, second 0x%02X.\n", tally.first_address, tally.wrote,
      tally.read);
  say("0x%llX of 0x%llX bytes differ.\n", hex(tally.differing), hex(tally.compared));
  results->reads_bytes_differing = tally.differing;
  results->reads_bits_set = tally.bits_set;
  results->reads_bits_cleared = tally.bits_cleared;
  results->reads_ranges = tally.ranges;
  for (std::int64_t i = 0; i < tally.ranges && i < SHOWN_DIFFERING_RANGES; ++i) record_range(i, tally.range_first[i], tally.range_last[i]);
  say_ranges(tally.ranges);
  say("Differing bits: %lld set in the second read where the first has them clear, %lld clear where it has them "
      "set.\n",
      static_cast<long long>(tally.bits_set), static_cast<long long>(tally.bits_cleared));
}

// The digests' comparison: which spans differ. False when none does.
bool say_span_differences() {
  std::int64_t ranges = 0;
  std::int64_t last_span = -2;
  for (std::size_t span = 0; span < first_digests.size(); ++span) {
    if (first_digests[span] == second_digests[span]) continue;
    const std::int64_t from = static_cast<std::int64_t>(span) * DIGEST_SPAN;
    const std::int64_t to = from + DIGEST_SPAN < range_length ? from + DIGEST_SPAN : range_length;
    const std::uint32_t first = static_cast<std::uint32_t>(range_start + from);
    const std::uint32_t last = static_cast<std::uint32_t>(range_start + to - 1);
    if (static_cast<std::int64_t>(span) == last_span + 1) {
      if (ranges - 1 < SHOWN_DIFFERING_RANGES) results->reads_range_last[ranges - 1] = last;
    } else {
      record_range(ranges++, first, last);
    }
    last_span = static_cast<std::int64_t>(span);
  }
  if (ranges == 0) return false;
  results->reads_ranges = ranges;
  say("\nThe two reads differ (compared by a digest of each 0x%llX bytes); the data already written to %s cannot be "
      "trusted.\n",
      hex(DIGEST_SPAN),
      output->data_file.stream == stdout ? "standard output" : shown_file_name(output->data_file.name));
  say_ranges(ranges);
  return true;
}

}  // namespace

void twice_begin(const RunRequest& request, CartResult& result, Device read_device, std::int64_t start,
                 std::int64_t length) {
  results = &result;
  results->reads = 1;
  twice = run_options.read_twice;
  if (!twice) return;
  output = &request;
  device = read_device;
  range_start = start;
  range_length = length;
  first_read = nullptr;
  first_read_ended = false;
  tally = VerifyTally{};
  first_digests.clear();
  second_digests.clear();
  // Whether the output can be read back is known before anything is read:
  // without a temporary file the digests are kept from the first byte.
  if (!output_can_be_read_back(request)) {
    const std::size_t spans = static_cast<std::size_t>((length + DIGEST_SPAN - 1) / DIGEST_SPAN);
    first_digests.assign(spans, 0);
    second_digests.assign(spans, 0);
  }
}

void twice_first_bytes(std::int64_t offset, const std::uint8_t* bytes, std::size_t size) {
  if (twice && !first_digests.empty()) add_to_digests(first_digests, offset, bytes, size);
}

bool twice_read_again(const RunRequest&) {
  if (!twice) return false;
  if (database_proves_dump(*results)) {
    start_new_line();
    say("The dump matches the database: the match proves it, so it is not read a second time.\n");
    return false;
  }
  return true;
}

void twice_begin_second_read(const RunRequest& request) {
  if (first_digests.empty() && range_length > 0) first_read = reopen_output_for_reading(request);
  start_new_line();
  say("Second read, to compare with the first:\n");
  progress_start("read again", range_length);
  begin_stage(Stage::rereading, device, range_start, range_length);
}

void twice_second_bytes(std::int64_t offset, const std::uint8_t* bytes, std::size_t size) {
  if (first_read != nullptr) {
    // The chunk that arrived sits at the start of the transfer buffer.
    std::uint8_t* first = transfer_buffer + EXPECTED_AT;
    next_of_first_read(first, size);
    compare_read_back(tally, static_cast<std::uint32_t>(range_start + offset), first, bytes, size);
  } else if (!second_digests.empty()) {
    add_to_digests(second_digests, offset, bytes, size);
  }
  stage_moved('R', static_cast<std::int64_t>(size));
}

void twice_finish(const RunRequest& request) {
  if (first_read != nullptr) std::fclose(first_read);
  const bool by_bytes = first_read != nullptr;
  first_read = nullptr;
  results->reads = 2;
  const bool differ = by_bytes ? tally.differing > 0 : say_span_differences();
  if (!differ) {
    start_new_line();
    say("The two reads agree.\n");
    return;
  }
  results->reads_differ = true;
  if (by_bytes) say_byte_differences();
  say("The reads differ; the cartridge's contacts may be dirty: clean them and read again.\n");
  if (by_bytes) {
    say("%s was not written (a previous file of that name is kept).\n", shown_file_name(request.data_file.name));
  }
  fail_run(RunFailure::reads_differ);
}

void suggest_reading_twice(const CartResult& result) {
  if (twice || result.reads != 1) return;
  if (result.database == DatabaseResult::not_asked || database_proves_dump(result)) return;
  say("No database entry vouches for this dump: wrenlo fr --twice reads it a second time and compares.\n");
}
