// CRC32 (zlib's, ISO 3309) and SHA-1 of the data a command moves, fed chunk
// by chunk as the data streams past; nothing is held but the two digests'
// state. libgcrypt does the digests.
#pragma once

#include <cstddef>
#include <cstdint>

// Starts over for a new stream (one per command).
void hashes_start();

void hashes_add(const void* bytes, std::size_t size);

// How many bytes the stream has taken since hashes_start.
std::int64_t hashed_bytes();

// Whether a stream was started and not finished: a run that fails part-way
// still has the digests of what moved so far.
bool hashes_running();

// Finishes both digests as lower-case hexadecimal, as dump databases write
// them: crc32 needs 9 bytes, sha1 41.
void hashes_finish(char* crc32, char* sha1);

// The two digests of the stream so far, finished on a copy: the stream
// goes on undisturbed (a dump's first bytes, compared with a database
// entry of that size). Same sizes as hashes_finish.
void hashes_so_far(char* crc32, char* sha1);

// The CRC32 of one buffer on its own (the trace's long transfers), beside
// and apart from the stream above. Allocates nothing after its first call.
std::uint32_t buffer_crc32(const void* bytes, std::size_t size);

// A CRC32 fed piece by piece, beside and apart from the two above: the
// check of a kept file read or written in pieces (the dump database's
// index). Allocates nothing after its first start.
void check_crc_start();
void check_crc_add(const void* bytes, std::size_t size);
std::uint32_t check_crc_value();

// The SHA-256 of one buffer (32 bytes into `digest`), beside and apart
// from the stream above: the fingerprints of the cartridge journal.
void buffer_sha256(const void* bytes, std::size_t size, unsigned char* digest);

// --report: from the next hashes_start on, the stream also takes MD5 and
// SHA-256 (otherwise never computed).
void hashes_also_md5_sha256();

// After hashes_finish: the stream's MD5 (32 hex digits) and SHA-256 (64);
// "" when they were not computed.
const char* stream_md5();
const char* stream_sha256();

// The version of libgcrypt in use, for --version.
const char* hash_library_version();
