#include "run/data_hashes.h"

#include <gcrypt.h>

#include <cstdio>

#include "run/messages.h"
#include "run/run_exit.h"

namespace {

// One handle with both digests enabled: one call per chunk feeds both.
// Opened once per process and reset per stream, so no chunk allocates.
gcry_md_hd_t digests = nullptr;
// A CRC32 of its own for single buffers, so they never disturb the stream's.
// Opened once and reset for each buffer (gcry_md_hash_buffer would open and
// allocate a context on every call for this algorithm).
gcry_md_hd_t buffer_crc = nullptr;
gcry_md_hd_t check_crc = nullptr;  // check_crc_start's

void initialise_library() {
  if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return;
  gcry_check_version(nullptr);
  // Digests of public data need no locked memory.
  gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
}

void to_hex(const unsigned char* bytes, std::size_t size, char* text) {
  static const char DIGITS[] = "0123456789abcdef";
  for (std::size_t i = 0; i < size; ++i) {
    text[2 * i] = DIGITS[bytes[i] >> 4];
    text[2 * i + 1] = DIGITS[bytes[i] & 0xF];
  }
  text[2 * size] = '\0';
}

bool running = false;  // started and not yet finished
bool more_wanted = false;  // MD5 and SHA-256 too (--report)
bool more_enabled = false;
char md5_text[33] = "";
char sha256_text[65] = "";
std::int64_t added = 0;  // bytes of the stream so far

}  // namespace

void hashes_start() {
  running = true;
  added = 0;
  initialise_library();
  if (digests == nullptr) {
    if (gcry_md_open(&digests, GCRY_MD_CRC32, 0) != 0 || gcry_md_enable(digests, GCRY_MD_SHA1) != 0) {
      say("Internal error: the digests cannot be started.\n");
      fail_run(RunFailure::internal);
    }
  } else {
    gcry_md_reset(digests);
  }
  md5_text[0] = sha256_text[0] = '\0';
  if (more_wanted && !more_enabled) {
    if (gcry_md_enable(digests, GCRY_MD_MD5) != 0 || gcry_md_enable(digests, GCRY_MD_SHA256) != 0) {
      say("Internal error: the digests cannot be started.\n");
      fail_run(RunFailure::internal);
    }
    more_enabled = true;
  }
}

void hashes_also_md5_sha256() { more_wanted = true; }

const char* stream_md5() { return md5_text; }
const char* stream_sha256() { return sha256_text; }

void hashes_add(const void* bytes, std::size_t size) {
  gcry_md_write(digests, bytes, size);
  added += static_cast<std::int64_t>(size);
}

std::int64_t hashed_bytes() { return added; }

bool hashes_running() { return running; }

namespace {

void finish_into(gcry_md_hd_t handle, char* crc32, char* sha1) {
  gcry_md_final(handle);
  to_hex(gcry_md_read(handle, GCRY_MD_CRC32), gcry_md_get_algo_dlen(GCRY_MD_CRC32), crc32);
  to_hex(gcry_md_read(handle, GCRY_MD_SHA1), gcry_md_get_algo_dlen(GCRY_MD_SHA1), sha1);
}

}  // namespace

void hashes_finish(char* crc32, char* sha1) {
  running = false;
  finish_into(digests, crc32, sha1);
  if (more_enabled) {
    to_hex(gcry_md_read(digests, GCRY_MD_MD5), gcry_md_get_algo_dlen(GCRY_MD_MD5), md5_text);
    to_hex(gcry_md_read(digests, GCRY_MD_SHA256), gcry_md_get_algo_dlen(GCRY_MD_SHA256), sha256_text);
  }
}

void hashes_so_far(char* crc32, char* sha1) {
  // One copy per call (a few per dump, never one per chunk).
  gcry_md_hd_t copy = nullptr;
  if (gcry_md_copy(&copy, digests) != 0) {
    say("Internal error: the digests cannot be copied.\n");
    fail_run(RunFailure::internal);
  }
  finish_into(copy, crc32, sha1);
  gcry_md_close(copy);
}

namespace {

void start_crc(gcry_md_hd_t* handle) {
  if (*handle == nullptr) {
    initialise_library();
    if (gcry_md_open(handle, GCRY_MD_CRC32, 0) != 0) {
      say("Internal error: the CRC32 cannot be computed.\n");
      fail_run(RunFailure::internal);
    }
  } else {
    gcry_md_reset(*handle);
  }
}

std::uint32_t crc_value(gcry_md_hd_t handle) {
  // libgcrypt gives the four bytes most significant first.
  const unsigned char* digest = gcry_md_read(handle, GCRY_MD_CRC32);
  return static_cast<std::uint32_t>(digest[0]) << 24 | static_cast<std::uint32_t>(digest[1]) << 16 |
         static_cast<std::uint32_t>(digest[2]) << 8 | digest[3];
}

}  // namespace

std::uint32_t buffer_crc32(const void* bytes, std::size_t size) {
  start_crc(&buffer_crc);
  gcry_md_write(buffer_crc, bytes, size);
  return crc_value(buffer_crc);
}

void check_crc_start() { start_crc(&check_crc); }

void check_crc_add(const void* bytes, std::size_t size) { gcry_md_write(check_crc, bytes, size); }

std::uint32_t check_crc_value() { return crc_value(check_crc); }

void buffer_sha256(const void* bytes, std::size_t size, unsigned char* digest) {
  initialise_library();
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest, bytes, size);
}

const char* hash_library_version() {
  initialise_library();
  return gcry_check_version(nullptr);
}
