// fr --twice and sr --twice: the range read a second time and compared
// with the first before the output is put in place, so a dirty contact or a
// byte delivered twice is caught instead of kept. Into a file, the second
// read is compared byte by byte with the first as the temporary file holds
// it (the differing addresses and bits are named); into standard output or
// a pipe, where the data has gone out already, each 0x40000 bytes of the
// first read are kept as a digest and compared.
#pragma once

#include <cstddef>
#include <cstdint>

#include "run/cart_result.h"
#include "run/run_request.h"
#include "run/transfer_stage.h"

// Before the first read of `length` bytes at `start`. How many reads were
// made and where they differ go into `result`, which outlives the read.
void twice_begin(const RunRequest& request, CartResult& result, Device device, std::int64_t start,
                 std::int64_t length);

// The first read's bytes, `offset` bytes into the range, in order.
void twice_first_bytes(std::int64_t offset, const std::uint8_t* bytes, std::size_t size);

// After the first read (and, for fr, after the dump database was asked):
// whether to read again. Not without --twice; not when the database's
// match proves the dump already, which is said.
bool twice_read_again(const RunRequest& request);

// The second read starts: its line, its stage and its progress.
void twice_begin_second_read(const RunRequest& request);

// The second read's bytes, in the order of the first's.
void twice_second_bytes(std::int64_t offset, const std::uint8_t* bytes, std::size_t size);

// The verdict: "The two reads agree.", or where they differ and what to
// do; then nothing is put in place and the run ends (reads_differ).
void twice_finish(const RunRequest& request);

// After a whole-ROM dump that no database entry vouches for, read once:
// suggests --twice.
void suggest_reading_twice(const CartResult& result);
