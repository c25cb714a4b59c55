#include "cart/file_staging.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "link/link.h"
#include "run/data_file.h"
#include "run/messages.h"
#include "run/outside_text.h"
#include "run/run_exit.h"
#include "run/transfer_buffer.h"

void stage_from_data_file(const RunRequest& request, std::int32_t& file_left, std::uint32_t chunk, std::uint8_t* at) {
  const std::uint32_t padded = words_for_bytes(chunk) * 4;
  const std::uint32_t planned = file_left <= 0 ? 0 : std::min(chunk, static_cast<std::uint32_t>(file_left));
  const std::size_t got = read_data_file(request, at, planned);
  if (got != planned) {
    // Sending the rest would write stale or erased bytes in place of data
    // the user asked for.
    say("\nError: %s file ended before its 0x%X bytes were read; the operation did not complete.\n",
                request.data_file_name != nullptr ? shown_file_name(request.data_file_name) : "(null)",
                static_cast<unsigned>(request.data_file_size));
    fail_run(RunFailure::file);
  }
  file_left -= static_cast<std::int32_t>(planned);
  std::memset(at + planned, ERASED_BYTE, padded - planned);
}

