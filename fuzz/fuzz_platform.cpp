// The platform of the fuzz build. Output files are real files made by the
// POSIX platform's own code (the targets run in a scratch directory and name
// only files in it). The rest differs where a fuzzer needs it to:
// pauses take no time, no signal handler is installed, and the files of a
// target program live in memory, so hostile requests touch no real file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/cache_files.h"
#include "platform/platform.h"

void sleep_ms(unsigned) {}

// No fuzz target gives --timeout: the deadline never passes.
void arm_deadline(unsigned, unsigned, const char*, bool, int) {}
bool deadline_passed() { return false; }
void set_deadline_overdue_action(void (*)()) {}

bool stdout_is_terminal() { return false; }
bool stderr_is_terminal() { return false; }
int terminal_columns(bool) { return 0; }

const char* loader_root() {
  const char* root = std::getenv("WRENLO_ROOT");
  return root != nullptr ? root : ".";
}

char path_separator() { return '/'; }

// The journal of sw (and fw --erase) lives where the target puts it, apart
// from the files it watches; none without WRENLO_FUZZ_STATE.
const char* state_directory() { return std::getenv("WRENLO_FUZZ_STATE"); }
// Nothing is kept between runs: no index of a dump database.
const char* cache_directory() { return nullptr; }

void on_interrupt(bool (*)(int)) {}
[[noreturn]] void end_process_by_signal(int signal_number) { std::_Exit(128 + signal_number); }
void write_now(bool, const char*) {}

// ---- The target program's files, in memory ----

namespace {

constexpr std::size_t MAX_FILES = 8;
constexpr std::size_t MAX_FILE_SIZE = 1 << 20;
constexpr int FIRST_FD = 3;
constexpr int SLOTS = 16;

struct MemoryFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

struct Slot {
  bool used = false;
  std::size_t file = 0;
  std::uint64_t position = 0;
  bool read = false;
  bool write = false;
  bool append = false;
};

std::vector<MemoryFile> files;
Slot slots[SLOTS];

Slot* slot_of(int fd) {
  if (fd < FIRST_FD || fd >= FIRST_FD + SLOTS || !slots[fd - FIRST_FD].used) return nullptr;
  return &slots[fd - FIRST_FD];
}

bool is_console(int fd) { return fd >= 0 && fd < FIRST_FD; }

}  // namespace

void fuzz_platform_reset() {
  files.clear();
  for (Slot& slot : slots) slot = Slot{};
}

// The files live in memory, where no name can reach a real file.
bool confine_host_files(const char*) { return true; }

std::size_t fuzz_platform_open_files() {
  std::size_t count = 0;
  for (const Slot& slot : slots) count += slot.used ? 1 : 0;
  return count;
}

int host_open(const char* name, HostOpenMode mode, HostOpenRefusal* refusal) {
  *refusal = HostOpenRefusal::none;
  std::size_t index = 0;
  while (index < files.size() && files[index].name != name) ++index;
  if (index == files.size()) {
    if (!mode.create || files.size() == MAX_FILES) return -1;
    files.push_back({name, {}});
  }
  for (int i = 0; i < SLOTS; ++i) {
    if (slots[i].used) continue;
    if (mode.truncate && mode.write) files[index].bytes.clear();
    slots[i] = {true, index, 0, mode.read, mode.write, mode.append};
    return FIRST_FD + i;
  }
  return -1;
}

int host_close(int fd) {
  Slot* slot = slot_of(fd);
  if (slot == nullptr) return is_console(fd) ? 0 : -1;
  *slot = Slot{};
  return 0;
}

std::int64_t host_read(int fd, void* buffer, std::uint32_t bytes) {
  if (is_console(fd)) {
    // The console never runs dry: the whole request is filled, so a buffer
    // too small for it shows at once.
    std::memset(buffer, 0x5A, bytes);
    return bytes;
  }
  Slot* slot = slot_of(fd);
  if (slot == nullptr || !slot->read) return -1;
  const std::vector<std::uint8_t>& data = files[slot->file].bytes;
  if (slot->position >= data.size()) return 0;
  std::uint64_t count = data.size() - slot->position;
  if (count > bytes) count = bytes;
  std::memcpy(buffer, data.data() + slot->position, count);
  slot->position += count;
  return static_cast<std::int64_t>(count);
}

std::int64_t host_write(int fd, const void* buffer, std::uint32_t bytes) {
  const auto* data = static_cast<const std::uint8_t*>(buffer);
  if (is_console(fd)) {
    volatile std::uint8_t sum = 0;
    for (std::uint32_t i = 0; i < bytes; ++i) sum = static_cast<std::uint8_t>(sum + data[i]);
    return bytes;
  }
  Slot* slot = slot_of(fd);
  if (slot == nullptr || !slot->write) return -1;
  std::vector<std::uint8_t>& file = files[slot->file].bytes;
  if (slot->append) slot->position = file.size();
  if (slot->position >= MAX_FILE_SIZE) return -1;
  std::uint64_t count = MAX_FILE_SIZE - slot->position;
  if (count > bytes) count = bytes;
  if (file.size() < slot->position + count) file.resize(slot->position + count);
  std::memcpy(file.data() + slot->position, data, count);
  slot->position += count;
  return static_cast<std::int64_t>(count);
}

std::int64_t host_seek(int fd, std::int32_t offset, int origin) {
  Slot* slot = slot_of(fd);
  if (slot == nullptr) return -1;
  std::int64_t base;
  switch (origin) {
    case 0: base = 0; break;
    case 1: base = static_cast<std::int64_t>(slot->position); break;
    case 2: base = static_cast<std::int64_t>(files[slot->file].bytes.size()); break;
    default: return -1;
  }
  const std::int64_t position = base + offset;
  if (position < 0) return -1;
  slot->position = static_cast<std::uint64_t>(position);
  return position;
}
