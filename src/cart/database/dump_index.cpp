// The index file: native byte order (it never leaves the machine that made
// it; the marker below refuses another's), in this order:
//   "wrenlo-dat-index" and the format's number, the byte-order marker,
//   the database's facts and absolute path,
//   whether positions are known, the distinct sizes in the order first seen,
//   the names of each size, the candidates,
//   and a CRC32 of all that comes before it.
// Read and written in pieces, so no more than the reading itself is held.
#include "cart/database/dump_index.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/cache_files.h"
#include "platform/platform.h"
#include "platform/private_files.h"
#include "run/data_hashes.h"

namespace {

constexpr char MAGIC[16] = {'w', 'r', 'e', 'n', 'l', 'o', '-', 'd', 'a', 't', '-', 'i', 'n', 'd', 'e', 'x'};
constexpr std::uint32_t FORMAT = 1;
constexpr std::uint32_t ORDER_MARK = 0x01020304;

// The index loaded, kept open for the candidates, and where they are in it.
std::FILE* loaded = nullptr;
long candidates_at = 0;
std::uint64_t candidate_count = 0;
std::size_t loaded_sizes = 0;

bool facts_known = false;
FileFacts noted_facts;
std::string noted_path;  // absolute

// The index's name for the database at `absolute`.
bool index_name(const std::string& absolute, std::string* name) {
  const char* directory = cache_directory();
  if (directory == nullptr) return false;
  unsigned char digest[32];
  buffer_sha256(absolute.data(), absolute.size(), digest);
  static const char DIGITS[] = "0123456789abcdef";
  *name = directory;
  *name += path_separator();
  *name += "dat-";
  for (int i = 0; i < 16; ++i) {
    *name += DIGITS[digest[i] >> 4];
    *name += DIGITS[digest[i] & 0xF];
  }
  *name += ".index";
  return true;
}

// ---- Reading ----

struct Input {
  std::FILE* file;
  bool ok = true;
};

void take(Input& in, void* bytes, std::size_t size) {
  if (!in.ok) return;
  if (std::fread(bytes, 1, size, in.file) != size) {
    in.ok = false;
    std::memset(bytes, 0, size);
    return;
  }
  check_crc_add(bytes, size);
}

template <typename T>
T take_value(Input& in) {
  T value{};
  take(in, &value, sizeof value);
  return value;
}

bool take_string(Input& in, std::string* text, std::size_t limit) {
  const auto length = take_value<std::uint32_t>(in);
  if (!in.ok || length > limit) return false;
  text->resize(length);
  if (length > 0) take(in, text->data(), length);
  return in.ok;
}

bool same_facts(const FileFacts& a, const FileFacts& b) {
  return a.size == b.size && a.modified_ns == b.modified_ns && a.device == b.device && a.file_number == b.file_number;
}

bool read_index(Input& in, const FileFacts& facts, const std::string& absolute, DumpReading* reading) {
  char magic[sizeof MAGIC];
  take(in, magic, sizeof magic);
  if (!in.ok || std::memcmp(magic, MAGIC, sizeof MAGIC) != 0) return false;
  if (take_value<std::uint32_t>(in) != FORMAT || take_value<std::uint32_t>(in) != ORDER_MARK) return false;
  const auto kept = take_value<FileFacts>(in);
  std::string kept_path;
  if (!in.ok || !same_facts(kept, facts) || !take_string(in, &kept_path, 65536) || kept_path != absolute) return false;
  reading->positions_known = take_value<std::uint8_t>(in) != 0;
  const auto sizes = take_value<std::uint32_t>(in);
  // A database of `size` bytes cannot hold more entries than it has bytes.
  if (!in.ok || sizes > facts.size) return false;
  for (std::uint32_t index = 0; index < sizes && in.ok; ++index) {
    const auto size = take_value<std::int64_t>(in);
    if (size <= 0) return false;
    reading->distinct_sizes.push_back(size);
  }
  const auto named = take_value<std::uint32_t>(in);
  if (!in.ok || named > facts.size) return false;
  for (std::uint32_t index = 0; index < named && in.ok; ++index) {
    const auto size = take_value<std::int64_t>(in);
    const auto flags = take_value<std::uint8_t>(in);
    SizeNames names;
    names.with_digest = (flags & 1) != 0;
    names.without_digest = (flags & 2) != 0;
    if (!take_string(in, &names.with_digest_name, NAME_ROOM - 1) ||
        !take_string(in, &names.without_digest_name, NAME_ROOM - 1))
      return false;
    reading->names[size] = std::move(names);
  }
  const auto candidates = take_value<std::uint64_t>(in);
  if (!in.ok || candidates > facts.size) return false;
  candidates_at = std::ftell(in.file);
  candidate_count = candidates;
  for (std::uint64_t index = 0; index < candidates && in.ok; ++index) {
    DumpCandidate candidate{};
    take(in, &candidate, sizeof candidate);
    if (candidate.group / 2 >= reading->distinct_sizes.size() || candidate.at >= facts.size) return false;
  }
  reading->from_index = true;
  const std::uint32_t computed = check_crc_value();
  std::uint32_t stored = 0;
  if (!in.ok || std::fread(&stored, 1, sizeof stored, in.file) != sizeof stored || stored != computed) return false;
  if (std::fgetc(in.file) != EOF) return false;  // more than the index holds
  // The search's order, made again.
  for (std::uint32_t index = 0; index < reading->distinct_sizes.size(); ++index) reading->sorted_index.push_back(index);
  std::sort(reading->sorted_index.begin(), reading->sorted_index.end(),
            [reading](std::uint32_t a, std::uint32_t b) { return reading->distinct_sizes[a] < reading->distinct_sizes[b]; });
  for (std::uint32_t index : reading->sorted_index) {
    if (!reading->sorted_sizes.empty() && reading->sorted_sizes.back() == reading->distinct_sizes[index]) return false;
    reading->sorted_sizes.push_back(reading->distinct_sizes[index]);
  }
  return true;
}

// ---- Writing ----

struct Output {
  std::FILE* file;
  bool ok = true;
};

void put(Output& out, const void* bytes, std::size_t size) {
  if (!out.ok) return;
  check_crc_add(bytes, size);
  out.ok = std::fwrite(bytes, 1, size, out.file) == size;
}

template <typename T>
void put_value(Output& out, const T& value) {
  put(out, &value, sizeof value);
}

void put_string(Output& out, const std::string& text) {
  put_value(out, static_cast<std::uint32_t>(text.size()));
  put(out, text.data(), text.size());
}

void write_index(Output& out, const DumpReading& reading) {
  check_crc_start();
  put(out, MAGIC, sizeof MAGIC);
  put_value(out, FORMAT);
  put_value(out, ORDER_MARK);
  put_value(out, noted_facts);
  put_string(out, noted_path);
  put_value(out, static_cast<std::uint8_t>(reading.positions_known ? 1 : 0));
  put_value(out, static_cast<std::uint32_t>(reading.distinct_sizes.size()));
  for (std::int64_t size : reading.distinct_sizes) put_value(out, size);
  put_value(out, static_cast<std::uint32_t>(reading.names.size()));
  for (const auto& [size, names] : reading.names) {
    put_value(out, size);
    put_value(out, static_cast<std::uint8_t>((names.with_digest ? 1 : 0) | (names.without_digest ? 2 : 0)));
    put_string(out, names.with_digest_name);
    put_string(out, names.without_digest_name);
  }
  put_value(out, static_cast<std::uint64_t>(reading.candidates.size()));
  for (const DumpCandidate& candidate : reading.candidates) put(out, &candidate, sizeof candidate);
  const std::uint32_t crc = check_crc_value();
  if (out.ok) out.ok = std::fwrite(&crc, 1, sizeof crc, out.file) == sizeof crc;
}

}  // namespace

bool load_dump_index(std::FILE* database, const char* path, DumpReading* reading) {
  *reading = DumpReading{};
  FileFacts facts;
  std::string absolute;
  std::string name;
  if (!cacheable_file_facts(database, path, &facts, &absolute) || !index_name(absolute, &name)) return false;
  // An index another user could have put there or changed is not taken.
  if (!not_private_because(cache_directory(), true).empty() || !not_private_because(name.c_str(), false).empty())
    return false;
  close_dump_index();
  std::FILE* file = open_file(name.c_str(), "rb");
  if (file == nullptr) return false;
  Input in{file};
  check_crc_start();
  const bool read = read_index(in, facts, absolute, reading) && candidates_at > 0;
  if (!read) {
    std::fclose(file);
    *reading = DumpReading{};
    return false;
  }
  loaded = file;
  loaded_sizes = reading->distinct_sizes.size();
  return true;
}

bool read_indexed_candidates(bool (*wanted)(const DumpCandidate& candidate, void* context), void* context,
                             std::vector<DumpCandidate>* hits) {
  if (loaded == nullptr || std::fseek(loaded, candidates_at, SEEK_SET) != 0) return false;
  static DumpCandidate block[4096];  // read in blocks; nothing held but the hits
  for (std::uint64_t left = candidate_count; left > 0;) {
    const std::size_t now = left < std::size(block) ? static_cast<std::size_t>(left) : std::size(block);
    if (std::fread(block, sizeof block[0], now, loaded) != now) return false;
    for (std::size_t index = 0; index < now; ++index) {
      if (block[index].group / 2 >= loaded_sizes) return false;
      if (wanted(block[index], context)) hits->push_back(block[index]);
    }
    left -= now;
  }
  return true;
}

void close_dump_index() {
  if (loaded != nullptr) std::fclose(loaded);
  loaded = nullptr;
}

void note_database_facts(std::FILE* database, const char* path) {
  facts_known = cacheable_file_facts(database, path, &noted_facts, &noted_path);
}

void save_dump_index(const DumpReading& reading) {
  std::string name;
  if (!facts_known || !index_name(noted_path, &name)) return;
  facts_known = false;
  // A file changed within the last seconds may change again within the same
  // tick of the file system's clock, keeping its size and time: its index
  // could not tell. It is kept once the file has been left alone a while.
  const std::int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  if (noted_facts.modified_ns > now_ns - 2'000'000'000LL) return;
  const char* directory = cache_directory();
  if (!make_private_directories(directory) || !not_private_because(directory, true).empty()) return;
  // A temporary left by a run that was killed while writing is taken over.
  const std::string temporary = name + ".tmp";
  std::FILE* file = create_private_file(temporary.c_str());
  if (file == nullptr && errno == EEXIST) {
    remove_file_quietly(temporary.c_str());
    file = create_private_file(temporary.c_str());
  }
  if (file == nullptr) return;
  Output out{file};
  write_index(out, reading);
  const bool written = std::fclose(file) == 0 && out.ok;
  if (!written || !move_into_place(temporary.c_str(), name.c_str())) remove_file_quietly(temporary.c_str());
}
