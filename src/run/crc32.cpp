#include "run/crc32.h"

#include <gcrypt.h>

#include "run/messages.h"
#include "run/run_exit.h"

namespace {

// Opened once and reset for every buffer: gcry_md_hash_buffer would open
// (and allocate) a fresh context on each call for this algorithm.
gcry_md_hd_t crc = nullptr;

void open_crc() {
  if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
    gcry_check_version(nullptr);
    // Checksums of public data need no locked memory.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  }
  if (gcry_md_open(&crc, GCRY_MD_CRC32, 0) != 0) {
    say("Internal error: the CRC32 cannot be computed.\n");
    fail_run(RunFailure::internal);
  }
}

}  // namespace

std::uint32_t crc32_of(const void* bytes, std::size_t size) {
  if (crc == nullptr) {
    open_crc();
  } else {
    gcry_md_reset(crc);
  }
  gcry_md_write(crc, bytes, size);
  // libgcrypt gives the four bytes most significant first.
  const unsigned char* digest = gcry_md_read(crc, GCRY_MD_CRC32);
  return static_cast<std::uint32_t>(digest[0]) << 24 | static_cast<std::uint32_t>(digest[1]) << 16 |
         static_cast<std::uint32_t>(digest[2]) << 8 | digest[3];
}
