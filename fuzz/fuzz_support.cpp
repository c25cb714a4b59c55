/*
 * Gives the fuzz targets captured output, scratch files and a way to stop on a broken invariant.
 * Printed text collects in one memory stream that is rewound after each take, so a long fuzzing
 * process reuses it. Scratch directories are remembered in a list that an exit handler empties
 * from disk. Helpers that cannot do their work end in fuzz_fail, which aborts and so skips that
 * handler, leaving the files in place.
 */
#include "fuzz_support.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

// Both are updated by the memory stream when it is flushed; the buffer may move as it grows, so
// read them only after a flush.
char* captured = nullptr;
std::size_t captured_size = 0;
std::vector<std::string> scratch_directories;

void remove_scratch_directories() {
  std::error_code ignored;
  for (const std::string& path : scratch_directories) std::filesystem::remove_all(path, ignored);
}

// Bytes step by 7 and wrap at 256: with seed 1 they run 1, 8, 15, and index 37 gives 260, stored
// as 4.
std::vector<std::uint8_t> pattern(std::size_t size, unsigned seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return bytes;
}

}  // namespace

void capture_stdout() {
  if (captured != nullptr) return;
  std::FILE* memory = open_memstream(&captured, &captured_size);
  if (memory == nullptr) fuzz_fail("open_memstream failed");
  stdout = memory;
}

// Needs capture_stdout first. The length comes from the stream position because the rewind leaves
// old bytes behind: after a take of 100 bytes, a run printing 10 must return 10, not the stale
// rest.
std::string take_stdout() {
  std::fflush(stdout);
  const long length = std::ftell(stdout);
  std::string text(captured, length > 0 ? static_cast<std::size_t>(length) : 0);
  std::fseek(stdout, 0, SEEK_SET);
  return text;
}

std::string make_scratch_directory() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern_text = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/wrenlo-fuzz-XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable, zero-terminated copy.
  std::vector<char> name(pattern_text.begin(), pattern_text.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) fuzz_fail("mkdtemp failed");
  if (scratch_directories.empty()) std::atexit(remove_scratch_directories);
  scratch_directories.push_back(name.data());
  return name.data();
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) fuzz_fail("cannot write", path);
}

// A file that cannot be opened gives the same empty result as an empty file.
std::vector<std::uint8_t> read_file(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  std::uint8_t block[65536];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) bytes.insert(bytes.end(), block, block + got);
  std::fclose(file);
  return bytes;
}

std::vector<std::string> snapshot_directory(const std::string& path) {
  std::vector<std::string> entries;
  std::error_code ignored;
  // Every file beneath, folders by name only: a run may make and remove a
  // temporary file in a folder (fr DIR/), which leaves its time changed.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path, ignored)) {
    struct stat info;
    if (stat(entry.path().c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      entries.push_back(entry.path().lexically_relative(path).string() + "/");
      continue;
    }
    char line[64];
    std::snprintf(line, sizeof line, " %llu %lld %lld.%09ld", static_cast<unsigned long long>(info.st_ino),
                  static_cast<long long>(info.st_size), static_cast<long long>(info.st_mtim.tv_sec),
                  info.st_mtim.tv_nsec);
    entries.push_back(entry.path().lexically_relative(path).string() + line);
  }
  // Directory iteration has no fixed order; sorting lets two snapshots be compared directly.
  std::sort(entries.begin(), entries.end());
  return entries;
}

void write_loader_files(const std::string& root) {
  std::filesystem::create_directories(root + "/agb/devkitadv/wramloader");
  std::filesystem::create_directories(root + "/agb/devkitadv/fwbulib_hs");
  write_file(root + "/agb/devkitadv/wramloader/fwlib.bin", pattern(0x40, 1));
  write_file(root + "/agb/devkitadv/fwbulib_hs/fwlib.bin", pattern(0x60, 2));
}

void fuzz_fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "\nfuzz invariant broken: %s\n%s\n", what, detail.c_str());
  std::abort();
}

bool starts_with(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }

bool ends_with(const std::string& text, const std::string& tail) {
  // The size test must come first: with a longer tail the unsigned subtraction would wrap and
  // compare would throw.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}
