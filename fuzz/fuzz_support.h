// What the fuzz targets share: a way back from the tool's end of a run, an
// in-process cable that serves the fuzz input, a platform that keeps the
// target program's files in memory, a scratch directory, and a capture of
// standard output.
//
// The targets are built from the tool's own sources; only three seams are
// replaced, each by a file of this directory: end_run (fuzz_end_run.cpp),
// the platform (fuzz_platform.cpp) and the cable backend (fake_cable.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- The end of a run ----

// Runs `body`. When the tool ends the run through end_run() (which, in the
// fuzz build, does the tool's own cleanup and flush and then throws back
// here instead of exiting), returns true with the status; when `body`
// returns, returns false.
bool fuzz_run(void (*body)(), int* status);

// ---- The cable ----

// The bytes every pipe read is served from, in order; a read finds the
// cable unplugged once they are used up (a short read, then failures).
// Writes are taken whole. Also puts the cable in place and forgets any
// earlier connection.
void fake_cable_load(const std::uint8_t* data, std::size_t size);
// A cable that is not there: the search fails.
void fake_cable_absent();

// ---- The platform ----

// Forgets every in-memory file and descriptor of the target program.
void fuzz_platform_reset();
// How many descriptors of the target program are open.
std::size_t fuzz_platform_open_files();

// ---- Standard output ----

// Sends standard output to memory (once per process).
void capture_stdout();
// What was printed since the last call, which clears it.
std::string take_stdout();

// ---- Files ----

// A fresh directory under $TMPDIR (or /tmp), removed at exit.
std::string make_scratch_directory();
void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_file(const std::string& path);
// One line per file beneath a directory (its path from there), with its
// inode, size and modification time, and one per folder by name: any file
// created, removed, replaced or written shows as a change.
std::vector<std::string> snapshot_directory(const std::string& path);
// Writes the two loader files under `root` (as WRENLO_ROOT names it).
void write_loader_files(const std::string& root);

// Stops the process with a message on standard error: a broken invariant.
[[noreturn]] void fuzz_fail(const char* what, const std::string& detail = "");

bool starts_with(const std::string& text, const std::string& head);
bool ends_with(const std::string& text, const std::string& tail);
