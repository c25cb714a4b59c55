/*
 * Simulates a cartridge as two byte arrays, ROM and backup memory, each mapped from a file or held
 * in anonymous memory. Opening stores the settings first, because the size of the backup memory
 * and the later checks for flash and write protection are worked out from them. Reads past the end
 * give 0xFF, while writes past it are dropped and either counted or reported. ROM writes follow
 * flash rules: programming only clears bits and a block erase sets them again. Changes to a
 * file-backed memory land in its shared mapping, and sync and close push them to the file.
 */
#include "sim/device/sim_cartridge.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "link/cable_registers.h"
#include "sim/sim_report.h"

namespace sim {

namespace {

// A null `bytes` goes with size 0, so the size has to be checked against an offset before `bytes`
// is followed.
struct Memory {
  std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  bool from_file = false;
  // Set by ROM programming, ROM erases and save writes; cart_sync clears it, so a sync with no
  // change in between costs no msync.
  bool dirty = false;
};

Memory rom;
Memory save;
CartSettings settings;

constexpr std::uint64_t DEFAULT_ROM_SIZE = 0x400000;  // 4 MiB

// Writes at explicit offsets, so the descriptor's file position plays no part. A short write just
// moves `from` on, and the next turn continues from there.
bool fill_file_with_ff(int fd, std::uint64_t from, std::uint64_t to) {
  std::uint8_t ones[65536];
  std::memset(ones, 0xFF, sizeof ones);
  while (from < to) {
    std::size_t piece = static_cast<std::size_t>(to - from < sizeof ones ? to - from : sizeof ones);
    ssize_t written = pwrite(fd, ones, piece, static_cast<off_t>(from));
    // A signal that arrives before any byte was written is no failure; the same piece is tried
    // again.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    from += static_cast<std::uint64_t>(written);
  }
  return true;
}

// Maps `size` bytes of `path` (created and extended with 0xFF as needed), or
// of fresh memory filled with 0xFF when path is empty. A size of -1 takes
// the file's size.
bool map_memory(Memory* memory, const std::string& path, std::int64_t size, const char* what, std::string* error) {
  *memory = Memory{};
  if (path.empty()) {
    std::uint64_t wanted = size < 0 ? 0 : static_cast<std::uint64_t>(size);
    // mmap refuses a length of 0, so an empty memory succeeds here with no mapping at all.
    if (wanted == 0) return true;
    void* area = mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) {
      *error = std::string("cannot allocate the ") + what + ": " + std::strerror(errno);
      return false;
    }
    memory->bytes = static_cast<std::uint8_t*>(area);
    memory->size = wanted;
    // Anonymous pages start as zeros, whereas blank memory here reads 0xFF, as erased flash does.
    std::memset(memory->bytes, 0xFF, wanted);
    return true;
  }
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = std::string("cannot open the ") + what + " file " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    *error = std::string("cannot read the size of ") + path + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  std::uint64_t existing = static_cast<std::uint64_t>(status.st_size);
  std::uint64_t wanted = size < 0 ? existing : static_cast<std::uint64_t>(size);
  // The file must reach the mapped size first: touching a mapped page wholly past the end of its
  // file raises SIGBUS. A file longer than `wanted` isn't cut; its rest stays unmapped.
  if (existing < wanted && !fill_file_with_ff(fd, existing, wanted)) {
    *error = std::string("cannot extend ") + path + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  if (wanted > 0) {
    void* area = mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (area == MAP_FAILED) {
      *error = std::string("cannot map ") + path + ": " + std::strerror(errno);
      close(fd);
      return false;
    }
    memory->bytes = static_cast<std::uint8_t*>(area);
  }
  // The mapping stays valid after its descriptor is closed, so no descriptor has to be kept.
  close(fd);
  memory->size = wanted;
  memory->from_file = true;
  return true;
}

void unmap_memory(Memory* memory) {
  if (memory->bytes != nullptr) {
    // MS_SYNC waits until the changes are written, and has to come before munmap, after which the
    // address range is gone.
    if (memory->from_file) msync(memory->bytes, memory->size, MS_SYNC);
    munmap(memory->bytes, memory->size);
  }
  *memory = Memory{};
}

// Copies what lies inside and fills the rest with 0xFF. With a 16-byte memory, offset 12 and
// length 8 give 4 stored bytes, then 4 of 0xFF; an offset at or past the end gives 0xFF
// throughout.
void read_memory(const Memory& memory, std::uint64_t offset, std::uint8_t* out, std::size_t length) {
  std::size_t inside = 0;
  if (offset < memory.size) {
    std::uint64_t left = memory.size - offset;
    inside = static_cast<std::size_t>(left < length ? left : length);
    std::memcpy(out, memory.bytes + offset, inside);
  }
  if (inside < length) std::memset(out + inside, 0xFF, length - inside);
}

// The part of [offset, offset + length) inside the memory; reports the rest.
std::size_t clip(const Memory& memory, std::uint64_t offset, std::size_t length, const char* what) {
  std::size_t inside = 0;
  if (offset < memory.size) {
    std::uint64_t left = memory.size - offset;
    inside = static_cast<std::size_t>(left < length ? left : length);
  }
  if (inside < length) {
    report_notice("%zu byte(s) written past the end of the %s (offset 0x%llX, size 0x%zX) were dropped",
                  length - inside, what, static_cast<unsigned long long>(offset), memory.size);
  }
  return inside;
}

bool write_protected(std::uint64_t offset) {
  // Subtracting the start, instead of adding the length to it, can't overflow. Start 0x1000 with
  // length 0x1000 protects 0x1000 to 0x1FFF; length 0 protects nothing.
  return offset >= settings.protect_start && offset - settings.protect_start < settings.protect_length;
}

// Any ROM type other than none and mask counts as flash, unknown values included.
bool rom_is_flash() { return settings.rom_type != ROM_TYPE_NONE && settings.rom_type != ROM_TYPE_MASK; }

}  // namespace

// The size given here decides how much save memory cart_open maps, and the block is the sector
// cart_save_write erases on flash types. An unknown type keeps the defaults apart from its read
// command.
BackupChip backup_chip(std::uint32_t backup_type, std::uint32_t cart_variant) {
  BackupChip g;
  g.read_command = LC_BACKUP_READ;
  switch (backup_type) {
    case BACKUP_SRAM256K:
      g = {0x8000, 0x1000, "SRAM256K", LC_BACKUP_READ, LC_SRAM_WRITE, 0};
      break;
    case BACKUP_SRAM2M:
      // The same backup type stands for a larger chip on this variant: 0x100000 bytes instead of
      // 0x40000.
      if (cart_variant == 2) {
        g = {0x100000, 0x1000, "SRAM8M", LC_BACKUP_READ, LC_SRAM_WRITE, 0};
      } else {
        g = {0x40000, 0x1000, "SRAM2M", LC_BACKUP_READ, LC_SRAM_WRITE, 0};
      }
      break;
    case BACKUP_FLASH512K:
      g = {0x10000, 0x1000, "FLASH512K", LC_BACKUP_READ, LC_FLASH_SAVE_WRITE, 0};
      break;
    case BACKUP_EEP4K:
      g = {0x200, 0x200, "EEP4K", LC_EEPROM_READ, LC_EEPROM_WRITE, 0};
      break;
    case BACKUP_EEP64K:
      g = {0x2000, 0x2000, "EEP64K", LC_EEPROM_READ, LC_EEPROM_WRITE, 0};
      break;
    case BACKUP_FLASH1M:
      g = {0x20000, 0x1000, "FLASH1M", LC_BACKUP_READ, LC_FLASH_SAVE_WRITE, 0};
      break;
    case BACKUP_FLASH8M:
      // 0xFE000 bytes are 127 blocks of 0x2000, one short of a full 1 MiB. This is the one type
      // with a nonzero last value.
      g = {0xFE000, 0x2000, "FLASH8M", LC_ROM_SAVE_READ, LC_FLASH_SAVE_WRITE, FLASH8M_READ_BASE};
      break;
    default:
      break;
  }
  return g;
}

bool cart_open(const CartSettings& wanted, std::string* error) {
  // The old mappings are released before `settings` is replaced; a failed open therefore leaves no
  // cartridge behind, not the previous one.
  cart_close();
  settings = wanted;
  std::int64_t rom_size = settings.rom_size;
  // Without a file, or with a file still to be made (missing or empty), the
  // ROM is a blank one of the default size rather than one of 0 bytes.
  struct stat existing {};
  const bool no_content =
      settings.rom_path.empty() || stat(settings.rom_path.c_str(), &existing) != 0 || existing.st_size == 0;
  // A size given explicitly, even 0, is kept; only a negative one becomes the default. With a file
  // that has content, the negative size goes on to map_memory, which takes the file's length.
  if (no_content && rom_size < 0) rom_size = static_cast<std::int64_t>(DEFAULT_ROM_SIZE);
  if (rom_size > 0xFFFFFFFFll) {
    *error = "the ROM size must fit in 32 bits";
    return false;
  }
  if (!map_memory(&rom, settings.rom_path, rom_size, "ROM", error)) return false;
  // The earlier check saw only the requested size; a size taken from the file is known once it is
  // mapped. cart_rom_size relies on this limit when it narrows to 32 bits.
  if (rom.size > 0xFFFFFFFFull) {
    *error = "the ROM file is larger than 4 GiB";
    cart_close();
    return false;
  }
  BackupChip backup = cart_backup();
  if (!map_memory(&save, settings.save_path, backup.size, "save", error)) {
    cart_close();
    return false;
  }
  return true;
}

void cart_close() {
  unmap_memory(&rom);
  unmap_memory(&save);
}

void cart_sync() {
  for (Memory* memory : {&rom, &save}) {
    // MS_ASYNC doesn't wait for the disk, unlike the msync at close.
    if (memory->dirty && memory->from_file) msync(memory->bytes, memory->size, MS_ASYNC);
    memory->dirty = false;
  }
}

std::uint32_t cart_rom_type() { return settings.rom_type; }
std::uint32_t cart_rom_size() { return static_cast<std::uint32_t>(rom.size); }
std::uint32_t cart_erase_block() { return settings.erase_block; }
std::uint32_t cart_backup_type() { return settings.backup_type; }
std::uint32_t cart_variant() { return settings.cart_variant; }
BackupChip cart_backup() { return backup_chip(settings.backup_type, settings.cart_variant); }

void cart_rom_read(std::uint64_t offset, std::uint8_t* out, std::size_t length) { read_memory(rom, offset, out, length); }
void cart_save_read(std::uint64_t offset, std::uint8_t* out, std::size_t length) { read_memory(save, offset, out, length); }

bool cart_rom_writable() { return rom_is_flash(); }

// Sorts the bytes that didn't take: `dropped` lie past the end, `kept` are write-protected,
// `refused` needed a 0 bit turned back to 1. A ROM that isn't flash gets the untouched default
// outcome.
ProgramOutcome cart_rom_program(std::uint64_t offset, const std::uint8_t* data, std::size_t length) {
  ProgramOutcome outcome;
  if (!rom_is_flash()) return outcome;
  std::size_t inside = 0;
  if (offset < rom.size) {
    std::uint64_t left = rom.size - offset;
    inside = static_cast<std::size_t>(left < length ? left : length);
  }
  outcome.dropped = length - inside;
  std::uint8_t* at = rom.bytes + offset;
  for (std::size_t i = 0; i < inside; ++i) {
    if (write_protected(offset + i)) {
      ++outcome.kept;
      continue;
    }
    // Programming can only clear bits: 0xF0 over a stored 0x3C leaves 0x30, which counts as
    // refused although the byte did change.
    std::uint8_t programmed = static_cast<std::uint8_t>(at[i] & data[i]);
    if (programmed != data[i]) ++outcome.refused;
    at[i] = programmed;
  }
  if (inside > 0) rom.dirty = true;
  return outcome;
}

void cart_rom_erase_block(std::uint64_t offset) {
  if (!rom_is_flash()) {
    report_notice("an erase at ROM offset 0x%llX changed nothing: the ROM is %s",
                  static_cast<unsigned long long>(offset), settings.rom_type == ROM_TYPE_MASK ? "mask ROM" : "absent");
    return;
  }
  // A block size of 0 would divide by zero below; as 1, it erases the single byte at the offset.
  std::uint64_t block = settings.erase_block == 0 ? 1 : settings.erase_block;
  // Rounds down to the block's start: offset 0x21234 with blocks of 0x20000 gives 0x20000.
  std::uint64_t start = offset - offset % block;
  if (start != offset) {
    report_notice("erase offset 0x%llX is not on an erase-block boundary; block 0x%llX erased",
                  static_cast<unsigned long long>(offset), static_cast<unsigned long long>(start));
  }
  if (start >= rom.size) {
    report_notice("erase offset 0x%llX lies past the end of the ROM (0x%zX)", static_cast<unsigned long long>(offset),
                  rom.size);
    return;
  }
  // A last block that the ROM holds only in part is erased up to the end of the ROM.
  std::uint64_t end = start + block < rom.size ? start + block : rom.size;
  std::uint64_t kept = 0;
  for (std::uint64_t at = start; at < end; ++at) {
    if (write_protected(at)) {
      ++kept;
    } else {
      rom.bytes[at] = 0xFF;
    }
  }
  if (kept > 0) {
    report_notice("an erase of the block at 0x%llX left 0x%llX write-protected bytes as they were",
                  static_cast<unsigned long long>(start), static_cast<unsigned long long>(kept));
  }
  rom.dirty = true;
}

// Counts the 0xFF bytes at the end of the ROM, eight at a time, then singly within the word that
// stopped the first loop. In a 16-byte ROM whose last other byte is at index 9, `end` stops at 10
// and the result is 6. A wholly blank ROM gives its full size.
std::uint32_t cart_rom_blank_tail() {
  std::size_t end = rom.size;
  while (end >= 8) {
    std::uint64_t word;
    // memcpy, because `end - 8` need not be aligned for a 64-bit load when the ROM size isn't a
    // multiple of 8.
    std::memcpy(&word, rom.bytes + end - 8, 8);
    if (word != ~0ull) break;
    end -= 8;
  }
  while (end > 0 && rom.bytes[end - 1] == 0xFF) --end;
  return static_cast<std::uint32_t>(rom.size - end);
}

void cart_save_write(std::uint64_t offset, const std::uint8_t* data, std::size_t length) {
  BackupChip backup = cart_backup();
  std::size_t inside = clip(save, offset, length, "backup memory");
  if (inside == 0) return;
  std::uint8_t* at = save.bytes + offset;
  bool flash = settings.backup_type == BACKUP_FLASH512K || settings.backup_type == BACKUP_FLASH1M ||
               settings.backup_type == BACKUP_FLASH8M;
  // Flash saves erase every sector the write touches before programming it. With 0x1000-byte
  // sectors, 0x1000 bytes at 0x1800 clear 0x1000 to 0x2FFF, so neighbouring bytes in those sectors
  // become 0xFF too. Data sent in pieces smaller than a sector would wipe the pieces before it.
  if (flash) {
    std::uint64_t sector = backup.block;
    std::uint64_t first = offset - offset % sector;
    std::uint64_t last = offset + inside;
    last = (last + sector - 1) / sector * sector;
    if (last > save.size) last = save.size;
    std::memset(save.bytes + first, 0xFF, static_cast<std::size_t>(last - first));
    for (std::size_t i = 0; i < inside; ++i) at[i] = static_cast<std::uint8_t>(at[i] & data[i]);
  } else {
    std::memcpy(at, data, inside);
  }
  save.dirty = true;
}

}  // namespace sim
