/*
 * Fills a staging buffer with the next chunk of the data file, lays queued corrections over it and
 * pads it to whole words. replace_file_byte queues a correction by file offset and
 * forget_replaced_bytes empties the queue; the file itself is not written.
 */
#include "cart/file_staging.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "link/link.h"
#include "run/data_file.h"
#include "run/messages.h"
#include "run/outside_text.h"
#include "run/run_exit.h"
#include "run/run_options.h"
#include "run/transfer_buffer.h"

namespace {

// At most the two bytes --fix-header corrects.
constexpr int MAX_REPLACED = 2;
std::int32_t replaced_at[MAX_REPLACED];
std::uint8_t replaced_value[MAX_REPLACED];
int replaced_count = 0;

// The file's bytes from `file_offset` on, `size` of them, staged at `at`.
void apply_replaced_bytes(std::int32_t file_offset, std::uint32_t size, std::uint8_t* at) {
  if (!run_options.fix_header) return;
  for (int i = 0; i < replaced_count; ++i) {
    // A correction at file offset 0x1200 lands in at[0x200] when the chunk starts at 0x1000;
    // outside the chunk it is skipped.
    const std::int64_t within = static_cast<std::int64_t>(replaced_at[i]) - file_offset;
    if (within >= 0 && within < static_cast<std::int64_t>(size)) at[within] = replaced_value[i];
  }
}

}  // namespace

void replace_file_byte(std::int32_t file_offset, std::uint8_t value) {
  if (replaced_count == MAX_REPLACED) return;
  replaced_at[replaced_count] = file_offset;
  replaced_value[replaced_count] = value;
  ++replaced_count;
}

void forget_replaced_bytes() { replaced_count = 0; }

void stage_from_data_file(const RunRequest& request, std::int32_t& file_left, std::uint32_t chunk, std::uint8_t* at) {
  // `at` needs room for the padded size, not just `chunk`. Once file_left is 0 the whole chunk is
  // filled with ERASED_BYTE.
  const std::uint32_t padded = words_for_bytes(chunk) * 4;
  const std::uint32_t planned = file_left <= 0 ? 0 : std::min(chunk, static_cast<std::uint32_t>(file_left));
  const std::size_t got = read_data_file(request, at, planned);
  if (got != planned) {
    // Sending the rest would write stale or erased bytes in place of data
    // the user asked for.
    say("\nError: %s file ended before its 0x%X bytes were read; the operation did not complete.\n",
                request.data_file.name != nullptr ? shown_file_name(request.data_file.name) : "(null)",
                static_cast<unsigned>(request.data_file.size));
    fail_run(RunFailure::file);
  }
  // The chunk's file offset is derived from file_left, which must therefore count down from
  // data_file.size and be reduced only afterwards.
  apply_replaced_bytes(request.data_file.size - file_left, planned, at);
  file_left -= static_cast<std::int32_t>(planned);
  std::memset(at + planned, ERASED_BYTE, padded - planned);
}

