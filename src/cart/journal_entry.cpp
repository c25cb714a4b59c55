/*
 * Keeps a journal entry on disk for a change to a cartridge's contents, so that a change that was
 * stopped can be finished or undone from it. An entry is built as a draft under a temporary name,
 * filled block by block, then sealed with a checksum, synced and renamed, so a file with an
 * entry's name was written whole. From then on only 16-byte progress records are added at its end,
 * each synced before the entry in memory changes. Reading goes the other way: name, folder
 * privacy, head, fingerprints, checksum, then the records replayed through the same rules that
 * govern appending. The file calls and the one entry held open are state shared by the whole
 * process.
 */
#include "cart/journal_entry.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "link/byte_order.h"
#include "platform/platform.h"
#include "platform/private_files.h"
#include "run/data_hashes.h"

namespace {

// The layout (docs/journal.md): a fixed head, the cartridge's header bytes,
// the old data, the new data, the fingerprints, the checksum, then progress
// records appended one by one.
constexpr char MAGIC[8] = {'W', 'R', 'E', 'N', 'L', 'O', 'J', '\x1A'};
// Version 2 added the undo's progress records; a version 1 entry is read as
// before (it holds none).
constexpr std::uint32_t VERSION = 2;
constexpr std::uint32_t FIRST_VERSION = 1;
constexpr std::size_t HEAD_BYTES = 96;
// The id fills the end of the head: 72 + 24 = 96, which is HEAD_BYTES. Changing one of the three
// means changing the others, and the layout version.
constexpr std::size_t ID_AT = 72;
constexpr std::size_t ID_LENGTH = 24;  // YYYYMMDD-HHMMSS-xxxxxxxx
// Two SHA-256 fingerprints of 32 bytes: the old content's first, then the new content's. They are
// stored for both sides even when the entry keeps the data of only one.
constexpr std::size_t PRINTS_PER_BLOCK_BYTES = 64;
// Four 32-bit little-endian numbers: the magic, the block index, the state and the check over the
// first three.
constexpr std::size_t RECORD_BYTES = 16;
constexpr std::uint32_t RECORD_MAGIC = 0x5250'4A57;  // "WJPR"
constexpr std::uint32_t RECORD_BEGUN = 1;
constexpr std::uint32_t RECORD_FINISHED = 2;
constexpr std::uint32_t RECORD_UNDO_BEGUN = 3;
constexpr std::uint32_t RECORD_UNDO_FINISHED = 4;
constexpr std::uint32_t FLAG_OLD_DATA = 1;
constexpr std::uint32_t FLAG_NEW_DATA = 2;
// Bounds a damaged head cannot get past: a range of at most 64 MiB in
// blocks of at most 16 MiB.
constexpr std::uint64_t LENGTH_MAX = 64ull << 20;
constexpr std::uint32_t BLOCK_MAX = 16u << 20;

constexpr const char* JOURNAL_FOLDER = "journal";
// Kept apart from the journal folder, so that list_journal_entries no longer finds an entry once
// it is moved here.
constexpr const char* DISCARDED_FOLDER = "journal-discarded";
constexpr const char* NAME_PREFIX = "entry-";
constexpr const char* NAME_SUFFIX = ".journal";

// Null means the platform's own calls. Only the pointer is kept, so a replacement set with
// use_journal_calls has to outlive its use.
const JournalFileCalls* calls = nullptr;
const JournalFileCalls& io() { return calls != nullptr ? *calls : platform_journal_calls(); }

// The entry held open for its progress records (hold_journal_progress).
struct HeldProgress {
  // Means something only while `file` is open; callers compare it with their entry's path to tell
  // whether the held file is theirs.
  std::string path;
  std::FILE* file = nullptr;
} held;

void store_le64(std::uint8_t* at, std::uint64_t value) {
  store_le32(at, static_cast<std::uint32_t>(value));
  store_le32(at + 4, static_cast<std::uint32_t>(value >> 32));
}
std::uint64_t load_le64(const std::uint8_t* at) {
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  return load_le32(at) | static_cast<std::uint64_t>(load_le32(at + 4)) << 32;
}

// Returns false in every case, so a caller can report and leave in one statement. `why` may be
// null when the caller does not want the text.
bool fail(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
  return false;
}
// Takes the error as a value, so a caller can save errno first and clean up before it builds the
// message.
bool fail_errno(std::string* why, const std::string& what, int error) {
  return fail(why, what + " (" + system_reason(error) + ")");
}

std::uint64_t data_sections(const JournalEntry& entry) {
  return (entry.has_old_data ? 1u : 0u) + (entry.has_new_data ? 1u : 0u);
}
std::uint64_t data_at(const JournalEntry& entry) { return HEAD_BYTES + entry.cartridge.header.size(); }
// The old data comes first and the new data straight after it, or in its place when no old data is
// kept. With a 192-byte header, both sides kept, a length of 0x30000 and blocks of 0x20000, new
// block 1 is at 96 + 192 + 0x30000 + 0x20000 = 327968. Only the last block can be short, so index
// times block size holds for each block.
std::uint64_t block_at(const JournalEntry& entry, bool intended, std::uint32_t index) {
  const std::uint64_t section = intended && entry.has_old_data ? entry.length : 0;
  return data_at(entry) + section + static_cast<std::uint64_t>(index) * entry.block_size;
}
// Follows from the number of sections kept, so the offsets hold only once the flags, length and
// header size are final. In the same example the fingerprints start at 288 + 2 * 0x30000 = 393504,
// the checksum at 393632 and the progress records at 393664.
std::uint64_t prints_at(const JournalEntry& entry) { return data_at(entry) + data_sections(entry) * entry.length; }
std::uint64_t checksum_at(const JournalEntry& entry) {
  return prints_at(entry) + PRINTS_PER_BLOCK_BYTES * entry.block_count;
}

// Serves both the writing of the head and its checksum, so it must give the same bytes for an
// entry read back as for the one written. A field added here has to be read in read_open_entry
// too, or the checksum of each entry read would stop matching.
void encode_head(const JournalEntry& entry, std::uint8_t* head) {
  std::memset(head, 0, HEAD_BYTES);
  std::memcpy(head, MAGIC, sizeof MAGIC);
  // An entry read from disk keeps its own version. Writing the current one here would change the
  // checksum computed for a version 1 entry, and it would be refused as damaged.
  store_le32(head + 8, entry.layout != 0 ? entry.layout : VERSION);
  store_le32(head + 12, static_cast<std::uint32_t>(entry.kind));
  store_le64(head + 16, entry.created_ns);
  store_le32(head + 24, entry.cartridge.rom_size);
  store_le32(head + 28, entry.cartridge.rom_type);
  store_le32(head + 32, entry.cartridge.backup_type);
  store_le32(head + 36, entry.cartridge.cart_variant);
  store_le64(head + 40, entry.start);
  store_le64(head + 48, entry.length);
  store_le32(head + 56, entry.block_size);
  store_le32(head + 60, entry.block_count);
  store_le32(head + 64, static_cast<std::uint32_t>(entry.cartridge.header.size()));
  store_le32(head + 68, (entry.has_old_data ? FLAG_OLD_DATA : 0) | (entry.has_new_data ? FLAG_NEW_DATA : 0));
  std::memcpy(head + ID_AT, entry.id.data(), std::min(entry.id.size(), ID_LENGTH));
}

// The range and its blocks make sense: the blocks cover the range exactly.
bool plausible(const JournalEntry& entry, std::string* why) {
  // The kind read from a file is a plain number cast to the enum, so it can hold a value that has
  // no name.
  if (entry.kind != JournalKind::erase_write && entry.kind != JournalKind::save_write)
    return fail(why, "an unknown kind of change");
  // The start and the length are bounded before they are added, so the 64-bit sum cannot wrap. A
  // range may end exactly at 4 GiB: start 0xFFFF0000 with length 0x10000 passes.
  if (entry.length == 0 || entry.length > LENGTH_MAX || entry.start > 0xFFFF'FFFFull ||
      entry.start + entry.length > 0x1'0000'0000ull)
    return fail(why, "a range no cartridge has");
  if (entry.block_size == 0 || entry.block_size > BLOCK_MAX) return fail(why, "a block size no cartridge has");
  // Rounds up, so a short last block counts: 0x30000 bytes in blocks of 0x20000 give (0x30000 +
  // 0x1FFFF) / 0x20000 = 2. The zero block size was refused above, before this division.
  const std::uint64_t blocks = (entry.length + entry.block_size - 1) / entry.block_size;
  if (entry.block_count != blocks) return fail(why, "a block count that does not cover the range");
  if (!entry.has_old_data && !entry.has_new_data) return fail(why, "no data to finish or undo the change with");
  if (entry.cartridge.header.size() > JOURNAL_HEADER_MAX) return fail(why, "a cartridge header too long");
  return true;
}

// The checksum of the head, the header bytes and the fingerprints.
Fingerprint checksum_of(const JournalEntry& entry) {
  // The data itself is not covered directly: the fingerprints stand for it, and read_journal_block
  // compares each block with its own. The progress records are left out, so they can be appended
  // without touching the checksum. Both fingerprint lists must already have block_count elements.
  std::vector<std::uint8_t> covered(HEAD_BYTES);
  encode_head(entry, covered.data());
  covered.insert(covered.end(), entry.cartridge.header.begin(), entry.cartridge.header.end());
  for (std::uint32_t i = 0; i < entry.block_count; ++i) {
    covered.insert(covered.end(), entry.old_blocks[i].begin(), entry.old_blocks[i].end());
    covered.insert(covered.end(), entry.new_blocks[i].begin(), entry.new_blocks[i].end());
  }
  return fingerprint_of(covered.data(), covered.size());
}

// A progress record's check binds it to its entry: one copied from another
// entry, or torn, does not pass.
std::uint32_t record_check(const JournalEntry& entry, const std::uint8_t* record) {
  // Covers the entry's 32-byte checksum and the record's first 12 bytes: magic, index and state.
  // The entry's checksum must therefore be final before a record is made or tested.
  std::uint8_t covered[32 + 12];
  std::memcpy(covered, entry.checksum.data(), 32);
  std::memcpy(covered + 32, record, 12);
  return buffer_crc32(covered, sizeof covered);
}

// Each read and write goes through here. Besides setting the place, the seek is what C requires
// between a read and a write on one stream, and the held file serves both.
bool seek_to(std::FILE* file, std::uint64_t at) { return std::fseek(file, static_cast<long>(at), SEEK_SET) == 0; }

// A short write counts as a failure. Success only means that the stream took the bytes; they are
// not known to be on the disk until sync_file.
bool write_at(std::FILE* file, std::uint64_t at, const void* bytes, std::size_t size) {
  return seek_to(file, at) && std::fwrite(bytes, 1, size, file) == size;
}

bool read_at(std::FILE* file, std::uint64_t at, void* bytes, std::size_t size) {
  return seek_to(file, at) && std::fread(bytes, 1, size, file) == size;
}

bool is_digits(const char* text, std::size_t count, const char* allowed) {
  for (std::size_t i = 0; i < count; ++i) {
    // strchr also finds the terminator of `allowed`, so without the first test the end of `text`
    // would pass as an allowed character.
    if (text[i] == '\0' || std::strchr(allowed, text[i]) == nullptr) return false;
  }
  return true;
}

// The id of an entry's exact name; empty for any other name.
std::string id_of_name(const char* name) {
  const std::size_t prefix = std::strlen(NAME_PREFIX);
  const std::size_t suffix = std::strlen(NAME_SUFFIX);
  // The exact length, 6 + 24 + 8 = 38, is settled first, so the fixed positions read below are all
  // inside the name.
  if (std::strlen(name) != prefix + ID_LENGTH + suffix) return "";
  if (std::strncmp(name, NAME_PREFIX, prefix) != 0 || std::strcmp(name + prefix + ID_LENGTH, NAME_SUFFIX) != 0)
    return "";
  const char* id = name + prefix;
  constexpr const char* DIGITS = "0123456789";
  // Each character is pinned down, so an accepted name cannot hold a path separator and can be
  // joined to the folder as it is. The hex digits must be lower case, as new_id writes them. The
  // date and time are only checked to be digits, not to exist.
  if (!is_digits(id, 8, DIGITS) || id[8] != '-' || !is_digits(id + 9, 6, DIGITS) || id[15] != '-' ||
      !is_digits(id + 16, 8, "0123456789abcdef"))
    return "";
  return std::string(id, ID_LENGTH);
}

std::string name_of_id(const std::string& id) { return NAME_PREFIX + id + NAME_SUFFIX; }

// The folder an entry's path is in.
std::string folder_of(const JournalEntry& entry) {
  // Takes off the file name and the one separator before it. This needs a path that ends in the
  // name made from the entry's id, as start_journal_entry and read_journal_entry set it; with an
  // empty path the subtraction would wrap.
  return entry.path.substr(0, entry.path.size() - name_of_id(entry.id).size() - 1);
}

std::string in_folder(const std::string& folder, const std::string& name) {
  return folder + path_separator() + name;
}

// A new id: the time, UTC, and eight hex digits of a fingerprint of the
// time in nanoseconds and the process, so two runs in one second differ.
std::string new_id(std::uint64_t created_ns) {
  const std::time_t seconds = static_cast<std::time_t>(created_ns / 1'000'000'000ull);
  std::tm utc{};
  if (const std::tm* converted = std::gmtime(&seconds)) utc = *converted;
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  std::uint8_t seed[16];
  store_le64(seed, created_ns);
  // The second half of the seed is the address of a local variable mixed with the processor time
  // used so far.
  store_le64(seed + 8, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&seed)) ^ std::clock());
  const Fingerprint print = fingerprint_of(seed, sizeof seed);
  char digits[9];
  // Two digits for each byte, zeros kept, so the id has the fixed length id_of_name demands: the
  // bytes 0x0A 0x1B 0x2C 0x3D give "0a1b2c3d".
  std::snprintf(digits, sizeof digits, "%02x%02x%02x%02x", print[0], print[1], print[2], print[3]);
  return std::string(stamp) + "-" + digits;
}

bool private_folder(const std::string& folder, std::string* why) {
  if (!make_private_directories(folder.c_str())) return fail_errno(why, folder + " cannot be made", errno);
  // Asked after the folder is made, so the answer is about the folder that will really be used.
  const std::string problem = not_private_because(folder.c_str(), true);
  if (!problem.empty()) return fail(why, folder + " is not yours alone (" + problem + ")");
  return true;
}

// Whether a record of `state` for block `index` may come next: one block
// at a time, begun then finished; an undo only of an entry that keeps the
// old data, in a layout that has it, and once begun, nothing of the change's
// own progress after it.
bool record_fits(const JournalEntry& entry, std::uint32_t index, std::uint32_t state) {
  // Comes before the switch because the cases below index `finished` and `undone` with it.
  // append_record and read_progress share these rules, so a sequence that could be written can
  // also be read back.
  if (index >= entry.block_count) return false;
  switch (state) {
    case RECORD_BEGUN: return !entry.undoing && entry.in_progress < 0 && !entry.finished[index];
    case RECORD_FINISHED: return !entry.undoing && entry.in_progress == static_cast<std::int64_t>(index);
    case RECORD_UNDO_BEGUN:
      // The block need not be finished: one the change had only begun can be undone too. Unlike
      // the change's own records, this one may come while `in_progress` is still set.
      return entry.has_old_data && entry.layout >= 2 && entry.undo_in_progress < 0 && !entry.undone[index];
    case RECORD_UNDO_FINISHED: return entry.undo_in_progress == static_cast<std::int64_t>(index);
    default: return false;
  }
}

// Does no checks of its own; record_fits must have accepted the record first. An undo leaves
// `finished` and `in_progress` as they were, so what the change had reached stays known while its
// blocks are put back.
void take_record(JournalEntry* entry, std::uint32_t index, std::uint32_t state) {
  switch (state) {
    case RECORD_BEGUN: entry->in_progress = index; break;
    case RECORD_FINISHED:
      entry->finished[index] = true;
      entry->in_progress = -1;
      break;
    case RECORD_UNDO_BEGUN:
      entry->undoing = true;
      entry->undo_in_progress = index;
      break;
    case RECORD_UNDO_FINISHED:
      entry->undone[index] = true;
      entry->undo_in_progress = -1;
      break;
  }
}

// Also gives both lists their size, so it has to run after block_count is set and found plausible.
// -1 stands for no block in progress.
void clear_progress(JournalEntry* entry) {
  entry->finished.assign(entry->block_count, false);
  entry->in_progress = -1;
  entry->undoing = false;
  entry->undone.assign(entry->block_count, false);
  entry->undo_in_progress = -1;
}

bool append_record(JournalEntry* entry, std::uint32_t index, std::uint32_t state, std::string* why) {
  // Refused before anything is written, since a record out of order would make read_progress
  // reject the whole entry later.
  if (!record_fits(*entry, index, state)) return fail(why, "that block cannot be recorded now");
  std::uint8_t record[RECORD_BYTES];
  store_le32(record, RECORD_MAGIC);
  store_le32(record + 4, index);
  store_le32(record + 8, state);
  // Computed last, because it covers the three fields stored just above.
  store_le32(record + 12, record_check(*entry, record));
  // Uses the held file when it belongs to this entry; otherwise the file is opened for this one
  // record and closed again below.
  const bool own = held.file == nullptr || held.path != entry->path;
  std::FILE* file = own ? io().open_existing(entry->path.c_str()) : held.file;
  if (file == nullptr) return fail_errno(why, "the journal entry " + entry->path + " cannot be opened", errno);
  bool done = write_at(file, entry->progress_at, record, sizeof record) && io().sync_file(file);
  // Saved before fclose, which may change errno.
  const int error = errno;
  // fclose stands first in the condition so the file is closed even when the write failed, and a
  // failure to close counts as a failed record.
  if (own) done = std::fclose(file) == 0 && done;
  if (!done) return fail_errno(why, "the progress cannot be written to " + entry->path, error);
  // The place and the state move on only after the sync succeeded. After a failure both stay, so
  // the next attempt writes over the same 16 bytes instead of leaving a damaged record in the
  // middle.
  entry->progress_at += RECORD_BYTES;
  take_record(entry, index, state);
  return true;
}

// The progress records from `at` to the end of the file. A last record cut
// short or torn is one whose write a stop interrupted: it counts as not
// written. Anything else out of place is damage.
bool read_progress(std::FILE* file, std::uint64_t at, std::uint64_t file_size, JournalEntry* entry,
                   std::string* why) {
  clear_progress(entry);
  entry->progress_at = at;
  // Fewer than 16 bytes left at the end are a record cut short, and the loop stops without an
  // error.
  while (at + RECORD_BYTES <= file_size) {
    std::uint8_t record[RECORD_BYTES];
    if (!read_at(file, at, record, sizeof record)) return fail(why, "its progress cannot be read");
    // True when no second whole record fits after this one. With records from 1000 and a file of
    // 1040 bytes, the one at 1000 is not last (1032 fits) and the one at 1016 is (1048 does not),
    // though 8 stray bytes follow it.
    const bool last = at + 2 * RECORD_BYTES > file_size;
    const std::uint32_t index = load_le32(record + 4);
    const std::uint32_t state = load_le32(record + 8);
    const bool intact = load_le32(record) == RECORD_MAGIC && load_le32(record + 12) == record_check(*entry, record);
    if (!intact) {
      // progress_at still points at the torn record, so the next append writes over it.
      if (last) break;
      return fail(why, "its progress is damaged");
    }
    if (index >= entry->block_count) return fail(why, "its progress names a block it does not have");
    // Applies to the last record as well: its check passed, so it was written whole, and a wrong
    // order cannot be put down to an interrupted write.
    if (!record_fits(*entry, index, state)) return fail(why, "its progress is out of order");
    take_record(entry, index, state);
    at += RECORD_BYTES;
    entry->progress_at = at;
  }
  return true;
}

// Leaves the stream at its end, which does no harm to read_at, as that seeks before each read.
bool file_size_of(std::FILE* file, std::uint64_t* size) {
  if (std::fseek(file, 0, SEEK_END) != 0) return false;
  const long end = std::ftell(file);
  if (end < 0) return false;
  *size = static_cast<std::uint64_t>(end);
  return true;
}

// Reads the entry in an order where each value is checked before something depends on it. A false
// return can leave `entry` partly filled, so its fields count only after true.
bool read_open_entry(std::FILE* file, const std::string& id, JournalEntry* entry, std::string* why) {
  std::uint64_t size = 0;
  std::uint8_t head[HEAD_BYTES];
  if (!file_size_of(file, &size) || size < HEAD_BYTES || !read_at(file, 0, head, sizeof head))
    return fail(why, "it is cut short");
  if (std::memcmp(head, MAGIC, sizeof MAGIC) != 0) return fail(why, "it is not a journal entry");
  const std::uint32_t layout = load_le32(head + 8);
  // Settled before the other fields are read, since their places are known only for these
  // versions.
  if (layout < FIRST_VERSION || layout > VERSION) {
    return fail(why, "it has layout version " + std::to_string(layout) + ", this wrenlo reads versions " +
                         std::to_string(FIRST_VERSION) + " to " + std::to_string(VERSION));
  }
  entry->layout = layout;
  entry->id = id;
  entry->kind = static_cast<JournalKind>(load_le32(head + 12));
  entry->created_ns = load_le64(head + 16);
  entry->cartridge.rom_size = load_le32(head + 24);
  entry->cartridge.rom_type = load_le32(head + 28);
  entry->cartridge.backup_type = load_le32(head + 32);
  entry->cartridge.cart_variant = load_le32(head + 36);
  entry->start = load_le64(head + 40);
  entry->length = load_le64(head + 48);
  entry->block_size = load_le32(head + 56);
  entry->block_count = load_le32(head + 60);
  const std::uint32_t header_length = load_le32(head + 64);
  const std::uint32_t flags = load_le32(head + 68);
  entry->has_old_data = (flags & FLAG_OLD_DATA) != 0;
  entry->has_new_data = (flags & FLAG_NEW_DATA) != 0;
  // Ties the content to the file name: an entry renamed to another valid name is refused.
  if (std::memcmp(head + ID_AT, id.data(), ID_LENGTH) != 0) return fail(why, "its name is not the one it was given");
  // The header length is bounded before memory is taken for it. Unknown flags are refused here
  // because encode_head writes only the two known ones and could not reproduce the head for the
  // checksum.
  if ((flags & ~(FLAG_OLD_DATA | FLAG_NEW_DATA)) != 0 || header_length > JOURNAL_HEADER_MAX)
    return fail(why, "its head is damaged");
  entry->cartridge.header.assign(header_length, 0);
  std::string implausible;
  if (!plausible(*entry, &implausible)) return fail(why, "its head is damaged (" + implausible + ")");
  // Comes before the fingerprint lists are sized, so a block count the file has no room for never
  // leads to an allocation. It also ensures that the data sections have their full length.
  if (size < checksum_at(*entry) + 32) return fail(why, "it is cut short");
  if (header_length > 0 && !read_at(file, HEAD_BYTES, entry->cartridge.header.data(), header_length))
    return fail(why, "it is cut short");
  entry->old_blocks.assign(entry->block_count, Fingerprint{});
  entry->new_blocks.assign(entry->block_count, Fingerprint{});
  std::uint8_t prints[PRINTS_PER_BLOCK_BYTES];
  for (std::uint32_t i = 0; i < entry->block_count; ++i) {
    if (!read_at(file, prints_at(*entry) + PRINTS_PER_BLOCK_BYTES * i, prints, sizeof prints))
      return fail(why, "it is cut short");
    std::memcpy(entry->old_blocks[i].data(), prints, 32);
    std::memcpy(entry->new_blocks[i].data(), prints + 32, 32);
  }
  if (!read_at(file, checksum_at(*entry), entry->checksum.data(), 32)) return fail(why, "it is cut short");
  // Must come before the progress is read, because the check of each record is computed from this
  // checksum.
  if (checksum_of(*entry) != entry->checksum) return fail(why, "its checksum does not match: it was damaged or edited");
  return read_progress(file, checksum_at(*entry) + 32, size, entry, why);
}

}  // namespace

const char* journal_kind_name(JournalKind kind) {
  return kind == JournalKind::erase_write ? "fw --erase" : kind == JournalKind::save_write ? "sw" : "unknown";
}

// The last block may be short: with a length of 0x30000 and blocks of 0x20000, block 1 has 0x10000
// bytes. The index must be below block_count; beyond the range the subtraction can wrap, and a
// full block would be returned.
std::uint32_t journal_block_bytes(const JournalEntry& entry, std::uint32_t index) {
  const std::uint64_t from = static_cast<std::uint64_t>(index) * entry.block_size;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(entry.block_size, entry.length - from));
}

Fingerprint fingerprint_of(const std::uint8_t* bytes, std::size_t size) {
  Fingerprint print{};
  buffer_sha256(bytes, size, print.data());
  return print;
}

std::string journal_directory(const char* state_directory) { return in_folder(state_directory, JOURNAL_FOLDER); }
std::string discarded_directory(const char* state_directory) { return in_folder(state_directory, DISCARDED_FOLDER); }

void use_journal_calls(const JournalFileCalls* replacement) { calls = replacement; }

const JournalFileCalls& journal_calls() { return io(); }

bool start_journal_entry(const char* state_directory, const JournalEntry& entry, JournalDraft* draft,
                         std::string* why) {
  *draft = JournalDraft{};
  // The caller supplies the kind, the cartridge, the range, the blocks and which sides are kept.
  // The id, path, time, layout, fingerprints and progress are set anew below, whatever the caller
  // had in them.
  draft->entry = entry;
  JournalEntry& made = draft->entry;
  if (!plausible(made, why)) return false;
  // The state folder itself is only checked, not made; just the journal folder inside it is
  // created when needed.
  const std::string state_problem = not_private_because(state_directory, true);
  if (!state_problem.empty())
    return fail(why, std::string(state_directory) + " is not yours alone (" + state_problem + ")");
  const std::string folder = journal_directory(state_directory);
  if (!private_folder(folder, why)) return false;
  made.created_ns = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  made.id = new_id(made.created_ns);
  made.path = in_folder(folder, name_of_id(made.id));
  made.old_blocks.assign(made.block_count, Fingerprint{});
  made.new_blocks.assign(made.block_count, Fingerprint{});
  made.layout = VERSION;
  clear_progress(&made);
  draft->added.assign(made.block_count, false);
  std::string temp_name = ".";
  // The leading dot and the ".part" ending keep id_of_name from accepting the name, so a draft
  // left behind by a stop is never taken for an entry.
  temp_name += name_of_id(made.id);
  temp_name += ".part";
  draft->temp_path = in_folder(folder, temp_name);
  draft->file = io().create_file(draft->temp_path.c_str());
  if (draft->file == nullptr) return fail_errno(why, draft->temp_path + " cannot be created", errno);
  std::uint8_t head[HEAD_BYTES];
  encode_head(made, head);
  // The header bytes need no seek of their own: write_at leaves the stream at 96, right where they
  // belong.
  const bool written = write_at(draft->file, 0, head, sizeof head) &&
                       (made.cartridge.header.empty() ||
                        std::fwrite(made.cartridge.header.data(), 1, made.cartridge.header.size(), draft->file) ==
                            made.cartridge.header.size());
  if (!written) {
    // Saved first, because dropping the draft closes and removes the file and may change errno.
    const int error = errno;
    drop_journal_draft(draft);
    return fail_errno(why, "the journal entry cannot be written", error);
  }
  return true;
}

// Blocks may come in any order, since each has its own fixed offset. A failure leaves the draft
// open, and it is for the caller to drop it with drop_journal_draft.
bool add_journal_block(JournalDraft* draft, std::uint32_t index, const std::uint8_t* old_bytes,
                       const std::uint8_t* new_bytes, const Fingerprint* old_print, const Fingerprint* new_print,
                       std::string* why) {
  JournalEntry& entry = draft->entry;
  if (draft->file == nullptr || index >= entry.block_count) return fail(why, "no such block in the journal entry");
  const std::uint32_t bytes = journal_block_bytes(entry, index);
  const struct {
    bool kept;
    const std::uint8_t* data;
    const Fingerprint* print;
    Fingerprint* into;
    bool intended;
  } sides[2] = {{entry.has_old_data, old_bytes, old_print, &entry.old_blocks[index], false},
                {entry.has_new_data, new_bytes, new_print, &entry.new_blocks[index], true}};
  for (const auto& side : sides) {
    // A side's data must be given exactly when the entry keeps that side. For a side not kept, its
    // fingerprint must be given instead; when data is there, the fingerprint is computed from it
    // and the one passed in is not used.
    if (side.kept != (side.data != nullptr) || (side.data == nullptr && side.print == nullptr))
      return fail(why, "a block's data is missing");
    *side.into = side.data != nullptr ? fingerprint_of(side.data, bytes) : *side.print;
    if (side.data != nullptr && !write_at(draft->file, block_at(entry, side.intended, index), side.data, bytes)) {
      return fail_errno(why, "the journal entry cannot be written", errno);
    }
  }
  // Set only after both sides went through, because seal_journal_entry relies on it to find blocks
  // that are missing.
  draft->added[index] = true;
  return true;
}

bool seal_journal_entry(JournalDraft* draft, std::string* why) {
  JournalEntry& entry = draft->entry;
  if (draft->file == nullptr) return fail(why, "no journal entry is being written");
  // A block left out would have an all-zero fingerprint and a gap in the data, yet the checksum
  // would still match. The draft is given up here and cannot be continued.
  if (std::find(draft->added.begin(), draft->added.end(), false) != draft->added.end()) {
    drop_journal_draft(draft);
    return fail(why, "a block of the journal entry was never written");
  }
  entry.checksum = checksum_of(entry);
  std::uint8_t prints[PRINTS_PER_BLOCK_BYTES];
  bool written = true;
  for (std::uint32_t i = 0; i < entry.block_count && written; ++i) {
    std::memcpy(prints, entry.old_blocks[i].data(), 32);
    std::memcpy(prints + 32, entry.new_blocks[i].data(), 32);
    written = write_at(draft->file, prints_at(entry) + PRINTS_PER_BLOCK_BYTES * i, prints, sizeof prints);
  }
  // The content is synced before the rename below. The other way round, a power cut could leave a
  // file with an entry's name but without its content.
  written = written && write_at(draft->file, checksum_at(entry), entry.checksum.data(), 32) &&
            io().sync_file(draft->file);
  int error = errno;
  written = std::fclose(draft->file) == 0 && written;
  // Cleared at once, so that a later drop_journal_draft does not close the stream a second time.
  draft->file = nullptr;
  if (!written) {
    io().remove_file(draft->temp_path.c_str());
    return fail_errno(why, "the journal entry cannot be written to the disk", error);
  }
  const std::string final_path = entry.path;
  if (!io().move_file(draft->temp_path.c_str(), final_path.c_str())) {
    error = errno;
    io().remove_file(draft->temp_path.c_str());
    return fail_errno(why, "the journal entry cannot be named " + final_path, error);
  }
  const std::string folder = folder_of(entry);
  // On POSIX systems a rename is sure to last only once its folder is synced too, so success is
  // not reported before this.
  if (!io().sync_directory(folder.c_str())) {
    error = errno;
    io().remove_file(final_path.c_str());  // not known to be on the disk: no entry to rely on
    return fail_errno(why, "the journal folder " + folder + " cannot be written to the disk", error);
  }
  // Lets the caller note progress on the draft's entry straight away, without reading it back from
  // the disk.
  entry.progress_at = checksum_at(entry) + 32;
  return true;
}

// Also works on a draft whose file was never opened or is already closed; only the parts that are
// there are cleaned up.
void drop_journal_draft(JournalDraft* draft) {
  if (draft->file != nullptr) std::fclose(draft->file);
  draft->file = nullptr;
  if (!draft->temp_path.empty()) io().remove_file(draft->temp_path.c_str());
}

// Optional: without it each record opens and closes the file by itself. Only one entry is held at
// a time, so holding another releases the first, even if the new one then cannot be opened.
bool hold_journal_progress(const JournalEntry& entry, std::string* why) {
  if (held.file != nullptr && held.path == entry.path) return true;
  release_journal_progress();
  held.file = io().open_existing(entry.path.c_str());
  if (held.file == nullptr) return fail_errno(why, "the journal entry " + entry.path + " cannot be opened", errno);
  held.path = entry.path;
  return true;
}

void release_journal_progress() {
  if (held.file != nullptr) std::fclose(held.file);
  held.file = nullptr;
  held.path.clear();
}

// True means the record is synced. A caller that changes the block only after that leaves a trace
// on the disk of which block may be half written.
bool note_block_begun(JournalEntry* entry, std::uint32_t index, std::string* why) {
  return append_record(entry, index, RECORD_BEGUN, why);
}

bool note_block_finished(JournalEntry* entry, std::uint32_t index, std::string* why) {
  return append_record(entry, index, RECORD_FINISHED, why);
}

// The first such record ends the change's own progress for good: `undoing` stays set, and
// record_fits then refuses begun and finished records.
bool note_undo_begun(JournalEntry* entry, std::uint32_t index, std::string* why) {
  return append_record(entry, index, RECORD_UNDO_BEGUN, why);
}

bool note_undo_finished(JournalEntry* entry, std::uint32_t index, std::string* why) {
  return append_record(entry, index, RECORD_UNDO_FINISHED, why);
}

std::uint32_t journal_blocks_done(const JournalEntry& entry, bool undone) {
  std::uint32_t done = 0;
  for (const bool block : undone ? entry.undone : entry.finished) done += block ? 1 : 0;
  return done;
}

bool read_journal_entry(const char* state_directory, const char* name, JournalEntry* entry, std::string* why) {
  *entry = JournalEntry{};
  // The name is checked before a path is built from it, so it cannot lead out of the journal
  // folder.
  const std::string id = id_of_name(name);
  if (id.empty()) return fail(why, "not the name of a journal entry");
  const std::string folder = journal_directory(state_directory);
  // Both folders are checked as well as the file, since whoever can write to a folder can replace
  // the files in it.
  for (const std::string& directory : {std::string(state_directory), folder}) {
    const std::string problem = not_private_because(directory.c_str(), true);
    if (!problem.empty()) return fail(why, directory + " is not yours alone (" + problem + ")");
  }
  entry->path = in_folder(folder, name);
  const std::string problem = not_private_because(entry->path.c_str(), false);
  if (!problem.empty()) return fail(why, "it is not yours alone (" + problem + ")");
  std::FILE* file = open_file(entry->path.c_str(), "rb");
  if (file == nullptr) return fail_errno(why, "it cannot be opened", errno);
  const std::string path = entry->path;
  const bool read = read_open_entry(file, id, entry, why);
  std::fclose(file);
  entry->path = path;
  return read;
}

bool journal_entry_at(const char* state_directory, const char* path, JournalEntry* entry, std::string* why) {
  const char* base = path;
  for (const char* at = path; *at != '\0'; ++at) {
    if (*at == '/' || *at == path_separator()) base = at + 1;
  }
  if (id_of_name(base).empty()) return fail(why, "not the name of a journal entry");
  // Keeps its trailing separator. It is empty for a bare file name, which is refused below even
  // when the current folder happens to be the journal folder.
  const std::string folder(path, static_cast<std::size_t>(base - path));
  const std::string journal = journal_directory(state_directory);
  // The folder the path names must be the journal folder itself.
  if (folder.empty() || !same_file(folder.c_str(), journal.c_str()))
    return fail(why, "not in the journal folder " + journal);
  if (!read_journal_entry(state_directory, base, entry, why)) return false;
  // The entry was read through the journal folder's own path, so this confirms that the path given
  // leads to that same file.
  if (!same_file(path, entry->path.c_str())) return fail(why, "not in the journal folder " + journal);
  return true;
}

// The buffer needs room for journal_block_bytes of this block; block_size is enough for each of
// them. After a false return it may hold damaged or partial data.
bool read_journal_block(const JournalEntry& entry, bool intended, std::uint32_t index, std::uint8_t* buffer,
                        std::string* why) {
  if (index >= entry.block_count || !(intended ? entry.has_new_data : entry.has_old_data))
    return fail(why, "the entry keeps no such block");
  // The entry held open for its progress serves its reads too.
  const bool own = held.file == nullptr || held.path != entry.path;
  std::FILE* file = own ? open_file(entry.path.c_str(), "rb") : held.file;
  if (file == nullptr) return fail_errno(why, "the journal entry " + entry.path + " cannot be opened", errno);
  const std::uint32_t bytes = journal_block_bytes(entry, index);
  const bool read = read_at(file, block_at(entry, intended, index), buffer, bytes);
  if (own) std::fclose(file);
  if (!read) return fail(why, "the journal entry " + entry.path + " is cut short");
  // The fingerprints were covered by the checksum when the entry was read, so a match ties the
  // data to the entry as it was sealed.
  const Fingerprint& expected = intended ? entry.new_blocks[index] : entry.old_blocks[index];
  if (fingerprint_of(buffer, bytes) != expected)
    return fail(why, "block " + std::to_string(index) + " of the journal entry " + entry.path + " is damaged");
  return true;
}

// Reading an entry checks its head and fingerprints but not its data, so a valid entry can still
// have a damaged block. This reads each block of each kept side once to find out, reusing one
// buffer.
bool check_journal_data(const JournalEntry& entry, std::string* why) {
  std::vector<std::uint8_t> block(entry.block_size);
  for (bool intended : {false, true}) {
    if (!(intended ? entry.has_new_data : entry.has_old_data)) continue;
    for (std::uint32_t i = 0; i < entry.block_count; ++i) {
      if (!read_journal_block(entry, intended, i, block.data(), why)) return false;
    }
  }
  return true;
}

std::vector<ListedEntry> list_journal_entries(const char* state_directory) {
  struct Names {
    std::vector<std::string> all;
  } names;
  const std::string folder = journal_directory(state_directory);
  find_names(
      folder.c_str(), NAME_PREFIX, NAME_SUFFIX,
      [](const char* name, void* context) { static_cast<Names*>(context)->all.push_back(name); }, &names);
  std::vector<ListedEntry> listed;
  for (const std::string& name : names.all) {
    if (id_of_name(name.c_str()).empty()) continue;  // extra text in the name: not an entry
    ListedEntry one;
    one.name = name;
    // An entry that cannot be read stays in the list, with the reason in `why`, instead of
    // vanishing from it.
    one.valid = read_journal_entry(state_directory, name.c_str(), &one.entry, &one.why);
    listed.push_back(std::move(one));
  }
  // Newest first: by the second in the name, then by the entry's own time.
  std::sort(listed.begin(), listed.end(), [](const ListedEntry& a, const ListedEntry& b) {
    // The 15 characters after the prefix are the date and time, as in "YYYYMMDD-HHMMSS". With this
    // fixed width, comparing the text compares the times.
    const std::string a_stamp = a.name.substr(std::strlen(NAME_PREFIX), 15);
    const std::string b_stamp = b.name.substr(std::strlen(NAME_PREFIX), 15);
    if (a_stamp != b_stamp) return a_stamp > b_stamp;
    // An entry that failed to read gets 0 instead of a time from a head that was not accepted, so
    // it sorts after the valid ones of the same second. The name settles what is still equal,
    // which keeps the order fixed.
    const std::uint64_t a_time = a.valid ? a.entry.created_ns : 0;
    const std::uint64_t b_time = b.valid ? b.entry.created_ns : 0;
    return a_time != b_time ? a_time > b_time : a.name > b.name;
  });
  return listed;
}

bool remove_journal_entry(const JournalEntry& entry, std::string* why) {
  // Closed before the removal: Windows normally refuses to remove an open file, and elsewhere
  // later records would go into a file that no longer has a name.
  if (held.path == entry.path) release_journal_progress();
  io().remove_file(entry.path.c_str());
  const std::string folder = folder_of(entry);
  if (!io().sync_directory(folder.c_str())) return fail_errno(why, "the journal folder " + folder + " cannot be synced", errno);
  return true;
}

bool discard_journal_entry(const char* state_directory, const JournalEntry& entry, std::string* why) {
  const std::string folder = discarded_directory(state_directory);
  if (!private_folder(folder, why)) return false;
  // The name stays the same in the other folder, so it still matches the id stored in the head.
  const std::string name = name_of_id(entry.id);
  const std::string to = in_folder(folder, name);
  if (held.path == entry.path) release_journal_progress();
  if (!io().move_file(entry.path.c_str(), to.c_str()))
    return fail_errno(why, entry.path + " cannot be moved to " + folder, errno);
  // The move changes two folders, the one that gains the name and the one that loses it, so both
  // are synced. A failure here comes after the move: the entry is then already under its new path.
  if (!io().sync_directory(folder.c_str()) || !io().sync_directory(journal_directory(state_directory).c_str()))
    return fail_errno(why, "the move to " + folder + " cannot be written to the disk", errno);
  return true;
}
