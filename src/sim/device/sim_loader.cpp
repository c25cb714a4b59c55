/*
 * Plays the loader's side of the protocol as a state machine. loader_command checks a message and
 * lets the command's table entry start it; the transfers that follow must fit the phase that start
 * left behind. Result words wait for an OP_READ header, ROM and flash data move in chunks, and a
 * backup block moves in one piece, with an acknowledgement after a write. The phase, the command
 * and the counters are shared by all the functions, so one command is in progress at a time. A
 * header or read request that does not fit is reported and leaves the phase as it was.
 */
#include "sim/device/sim_loader.h"

#include <cstdio>

#include "link/byte_order.h"
#include "link/cable_registers.h"
#include "link/link_messages.h"
#include "sim/device/sim_cartridge.h"
#include "sim/server/sim_faults.h"
#include "sim/sim_in_pipe.h"
#include "sim/sim_report.h"

namespace sim {

namespace {

// Outside LOADER_IDLE each phase accepts a single kind of transfer. A backup write goes from
// LOADER_BLOCK_WRITE through LOADER_BLOCK_ACK to LOADER_IDLE, while a flash write returns to
// LOADER_IDLE right after its last chunk, with no acknowledgement.
enum LoaderPhase {
  LOADER_IDLE,
  LOADER_RESULT,       // result words wait for an OP_READ header
  LOADER_ROM_READ,     // LongReadRequest chunks until the length is read
  LOADER_FLASH_WRITE,  // OP_WRITE chunks until the length is sent
  LOADER_BLOCK_READ,   // one OP_READ of the block
  LOADER_BLOCK_WRITE,  // one OP_WRITE of the block
  LOADER_BLOCK_ACK,    // then one word of acknowledgement
};

// The loader's own chunk sizes, kept here rather than taken from the tool's
// link/protocol_sizes.h: a tool that chunked wrongly must meet a loader that
// still chunks as the handheld's does.
constexpr std::uint32_t ROM_READ_CHUNK = 0x1000;
// A flash write of 0x9000 bytes therefore arrives as chunks of 0x4000, 0x4000 and 0x1000 bytes.
constexpr std::uint32_t ROM_WRITE_CHUNK = 0x4000;

LoaderPhase phase = LOADER_IDLE;
// Outlives the message because start_backup_command compares it with the chip's command and later
// reports name it. It is set even for a command that is then refused.
std::uint32_t command = 0;
std::uint32_t results[3];
std::uint32_t result_count = 0;
// Wider than the 32-bit arguments, so a range running past 4 GiB does not wrap to the start of the
// memory: 0xFFFFF000 plus a chunk of 0x4000 gives 0x100003000.
std::uint64_t position = 0;   // memory offset of the next byte
std::uint32_t remaining = 0;  // bytes still to move (ROM read, flash write)
std::uint32_t block = 0;      // bytes in the block (backup commands)
// Set by loader_write_header for the loader_write_data call that follows it; in a last chunk it
// need not be a whole number of words.
std::uint32_t chunk = 0;      // bytes of the OP_WRITE chunk announced
// Kept apart because position moves on with each chunk, while the notices after the last one name
// where the write began.
std::uint64_t write_start = 0;
ProgramOutcome write_outcome;  // summed over the chunks of one LC_FLASH_WRITE
bool variant_asked = false;

void answer(std::uint32_t a) {
  results[0] = a;
  result_count = 1;
  phase = LOADER_RESULT;
}

// Gives the reports something printable for %s even when the code is unknown, where
// loader_command_name returns nullptr.
const char* name_of(std::uint32_t code) {
  const char* name = loader_command_name(code);
  return name != nullptr ? name : "?";
}

// Shared by all the backup commands. The command must be the very one the simulated chip names for
// this direction, so a read command meant for another kind of backup is a violation even when its
// address and length would fit. Nothing is set up until all the checks have passed.
bool start_backup_command(std::uint32_t address, std::uint32_t length, bool write) {
  BackupChip backup = cart_backup();
  std::uint32_t expected = write ? backup.write_command : backup.read_command;
  if (expected != command) {
    if (expected == 0) {
      report_violation("%s on a cartridge with backup %s, which has no write command", name_of(command), backup.name);
    } else {
      report_violation("%s on a cartridge with backup %s; its %s command is %s", name_of(command), backup.name,
                       write ? "write" : "read", name_of(expected));
    }
    return false;
  }
  // Only read commands carry the chip's base in their address; a write command's address is
  // already the offset.
  std::uint32_t base = write ? 0 : backup.read_base;
  if (address < base) {
    report_violation("%s address 0x%X lies below its base 0x%X", name_of(command), address, base);
    return false;
  }
  // A backup command moves exactly one block, so a longer range takes one command per block.
  if (length != backup.block) {
    report_violation("%s block of 0x%X bytes; %s blocks are 0x%X bytes", name_of(command), length, backup.name,
                     backup.block);
    return false;
  }
  // Cannot wrap, since the address was checked against the base. With a base of 0x1000, for
  // instance, address 0x3000 would give offset 0x2000.
  position = address - base;
  block = length;
  phase = write ? LOADER_BLOCK_WRITE : LOADER_BLOCK_READ;
  return true;
}

// How each command starts, once its message has passed the checks common to
// all of them.
// The commands whose one result word is a fact of the cartridge.
template <std::uint32_t (*fact)()>
bool start_answer(std::uint32_t, std::uint32_t) {
  // The fact is a template argument, so each instance has the plain signature the command table's
  // start pointer needs.
  answer(fact());
  return true;
}

bool start_answer_rom_info(std::uint32_t, std::uint32_t) {
  results[0] = cart_rom_type();
  results[1] = cart_rom_size();
  results[2] = cart_erase_block();
  result_count = 3;
  phase = LOADER_RESULT;
  return true;
}

bool start_erase_block(std::uint32_t offset, std::uint32_t) {
  cart_rom_erase_block(offset);
  // The erase is finished before the answer is queued; the host still has to read this one zero
  // word before the loader is idle again.
  answer(0);
  return true;
}

bool start_rom_read(std::uint32_t address, std::uint32_t length) {
  if (address < ROM_BUS_BASE) {
    report_violation("LC_ROM_READ address 0x%X lies below the ROM bus base 0x%X", address, ROM_BUS_BASE);
    return false;
  }
  // The host sends a bus address, while the cartridge functions count from the start of the ROM.
  position = address - ROM_BUS_BASE;
  remaining = length;
  phase = LOADER_ROM_READ;
  return true;
}

// Only prepares the write; the bytes are programmed chunk by chunk in loader_write_data. The
// outcome is cleared here so that its sums cover this command alone.
bool start_flash_write(std::uint32_t offset, std::uint32_t length) {
  position = offset;
  write_start = offset;
  remaining = length;
  write_outcome = ProgramOutcome{};
  // A notice rather than a violation: the data phase still runs, so the host can send all its
  // chunks, and cart_rom_program ignores them.
  if (!cart_rom_writable() && length > 0) {
    report_notice("LC_FLASH_WRITE of 0x%X bytes at ROM offset 0x%X changes nothing: the ROM is not flash", length,
                  offset);
  }
  phase = LOADER_FLASH_WRITE;
  return true;
}

bool start_backup_read(std::uint32_t address, std::uint32_t length) {
  return start_backup_command(address, length, false);
}

bool start_backup_write(std::uint32_t address, std::uint32_t length) {
  return start_backup_command(address, length, true);
}

// Which arguments a command leaves unused, and so must be 0 (argument 3 is
// always unused).
enum UnusedArguments { USES_BOTH, UNUSED_FROM_2, UNUSED_FROM_1 };

// One row per command. start is called after the common checks, sets the phase for what follows,
// and returns false once it has reported a violation.
struct LoaderCommand {
  std::uint32_t code;
  const char* name;
  UnusedArguments unused;
  bool (*start)(std::uint32_t argument1, std::uint32_t argument2);
};

// The three backup reads share one start function, as do the three backup writes;
// start_backup_command tells them apart by the command variable.
constexpr LoaderCommand LOADER_COMMANDS[] = {
    {LC_ROM_INFO, "LC_ROM_INFO", UNUSED_FROM_1, start_answer_rom_info},
    {LC_ERASE_BLOCK, "LC_ERASE_BLOCK", UNUSED_FROM_2, start_erase_block},
    {LC_FLASH_WRITE, "LC_FLASH_WRITE", USES_BOTH, start_flash_write},
    {LC_ROM_SAVE_READ, "LC_ROM_SAVE_READ", USES_BOTH, start_backup_read},
    {LC_BACKUP_TYPE, "LC_BACKUP_TYPE", UNUSED_FROM_1, start_answer<cart_backup_type>},
    {LC_BACKUP_READ, "LC_BACKUP_READ", USES_BOTH, start_backup_read},
    {LC_EEPROM_READ, "LC_EEPROM_READ", USES_BOTH, start_backup_read},
    {LC_EEPROM_WRITE, "LC_EEPROM_WRITE", USES_BOTH, start_backup_write},
    {LC_SRAM_WRITE, "LC_SRAM_WRITE", USES_BOTH, start_backup_write},
    {LC_FLASH_SAVE_WRITE, "LC_FLASH_SAVE_WRITE", USES_BOTH, start_backup_write},
    {LC_ROM_READ, "LC_ROM_READ", USES_BOTH, start_rom_read},
    {LC_ROM_END, "LC_ROM_END", UNUSED_FROM_1, start_answer<cart_rom_blank_tail>},
    {LC_CART_VARIANT, "LC_CART_VARIANT", UNUSED_FROM_1, start_answer<cart_variant>},
};

const LoaderCommand* find_command(std::uint32_t code) {
  for (const LoaderCommand& entry : LOADER_COMMANDS) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

// Whether what runs on the handheld answers the command at all.
bool target_answers(TargetKind target) {
  // Tested before the code is looked up, so with nothing running even an unknown code is reported
  // as unanswered, under the name "?".
  if (target != TARGET_LOADER && target != TARGET_PROGRAM) {
    report_violation("loader command 0x%X (%s), but nothing runs on the handheld to answer it (no upload since the "
                     "boot)",
                     command, name_of(command));
    return false;
  }
  if (target == TARGET_PROGRAM && command != LC_CART_VARIANT) {
    report_violation("loader command 0x%X (%s) to a user program, which answers only LC_CART_VARIANT", command,
                     name_of(command));
    return false;
  }
  return true;
}

// With UNUSED_FROM_2 the first argument is free and only the second must be 0; with UNUSED_FROM_1
// both must be. Argument 3 has been checked by the caller.
bool unused_arguments_are_zero(const LoaderCommand& entry, std::uint32_t a1, std::uint32_t a2) {
  if (entry.unused == USES_BOTH) return true;
  const bool first_unused = entry.unused == UNUSED_FROM_1;
  if ((first_unused && a1 != 0) || a2 != 0) {
    report_violation("%s takes the arguments %s0, 0; got 0x%X, 0x%X, 0", entry.name, first_unused ? "0, " : "x, ", a1,
                     a2);
    return false;
  }
  return true;
}

}  // namespace

const char* loader_command_name(std::uint32_t code) {
  const LoaderCommand* entry = find_command(code);
  return entry != nullptr ? entry->name : nullptr;
}

// Resetting the phase is enough, since each command sets the variables its own phases read.
// variant_asked is left alone.
void loader_reset() { phase = LOADER_IDLE; }
bool loader_busy() { return phase != LOADER_IDLE; }
bool loader_cart_variant_asked() { return variant_asked; }
// Forgets only the variant question; a command in progress keeps its phase.
void loader_connection_begin() { variant_asked = false; }

bool loader_command(TargetKind target, const std::uint8_t* message) {
  // The four little-endian words fill bytes 2 to 17 of the message: the command, then arguments 1
  // to 3.
  command = load_le32(message + 2);
  std::uint32_t a1 = load_le32(message + 6);
  std::uint32_t a2 = load_le32(message + 10);
  std::uint32_t a3 = load_le32(message + 14);
  if (!target_answers(target)) return false;
  const LoaderCommand* entry = find_command(command);
  if (entry == nullptr) {
    report_violation("unknown loader command 0x%X (expected one of the thirteen LC_ codes)", command);
    return false;
  }
  if (a3 != 0) {
    report_violation("%s with argument 3 = 0x%X; argument 3 is always 0", entry->name, a3);
    return false;
  }
  // The && keeps the order: start changes the cartridge or the phase, so it must not run before
  // the arguments have passed.
  return unused_arguments_are_zero(*entry, a1, a2) && entry->start(a1, a2);
}

// Puts the answer on the in pipe as soon as the header matches. The count must be exact:
// LC_ROM_INFO, with three result words, cannot be read one word at a time.
bool loader_read_header(std::uint32_t words) {
  if (phase == LOADER_RESULT) {
    if (words != result_count) {
      report_violation("an OP_READ header for %u words; %s has %u result word(s)", words, name_of(command),
                       result_count);
      return false;
    }
    in_pipe_put_words(results, result_count, "the result words of a loader command");
    // Noted when the answer goes out, not when the command arrives, so a host that never reads the
    // result has not asked.
    if (command == LC_CART_VARIANT) variant_asked = true;
    phase = LOADER_IDLE;
    return true;
  }
  if (phase == LOADER_BLOCK_READ) {
    if (words != block / 4) {
      report_violation("an OP_READ header for %u words; the %s block is %u words", words, name_of(command), block / 4);
      return false;
    }
    std::uint8_t* bytes = in_pipe_reserve(block, "a backup block");
    cart_save_read(position, bytes, block);
    // Works on the bytes in the pipe after they were copied from the backup, so the cartridge's
    // own memory is not what it is given.
    fault_read_data(true, position, bytes, block);
    phase = LOADER_IDLE;
    return true;
  }
  if (phase == LOADER_BLOCK_ACK) {
    if (words != 1) {
      report_violation("an OP_READ header for %u words; the acknowledgement of %s is 1 word", words, name_of(command));
      return false;
    }
    // The acknowledgement is a zero word, queued after cart_save_write has returned.
    std::uint32_t ack = 0;
    in_pipe_put_words(&ack, 1, "the acknowledgement of a backup write");
    phase = LOADER_IDLE;
    return true;
  }
  char expected[160];
  loader_describe_expected(expected, sizeof expected);
  report_violation("an OP_READ header for %u words; expected %s", words, expected);
  return false;
}

bool loader_long_read(std::uint32_t words) {
  if (phase != LOADER_ROM_READ) {
    char expected[160];
    loader_describe_expected(expected, sizeof expected);
    report_violation("a LongReadRequest for %u words; expected %s", words, expected);
    return false;
  }
  // The last chunk is whatever is left: a read of 0x1002 bytes is one chunk of 0x1000 bytes (1024
  // words) and one of 2 bytes (1 word).
  std::uint32_t piece = remaining < ROM_READ_CHUNK ? remaining : ROM_READ_CHUNK;
  if (words != words_for_bytes(piece)) {
    report_violation("a LongReadRequest for %u words; the next chunk of LC_ROM_READ is 0x%X bytes (%u words)", words,
                     piece, words_for_bytes(piece));
    return false;
  }
  // Whole words go out, so a partial last word is filled with the ROM bytes that follow it.
  // position and remaining still move by piece, the bytes asked for.
  std::uint32_t bytes = words * 4;
  std::uint8_t* chunk_bytes = in_pipe_reserve(bytes, "a ROM chunk");
  cart_rom_read(position, chunk_bytes, bytes);
  fault_read_data(false, position, chunk_bytes, piece);
  position += piece;
  remaining -= piece;
  if (remaining == 0) phase = LOADER_IDLE;
  return true;
}

// Checks the announced size only; the phase changes when the data arrives in loader_write_data.
bool loader_write_header(std::uint32_t words) {
  if (phase == LOADER_FLASH_WRITE) {
    std::uint32_t piece = remaining < ROM_WRITE_CHUNK ? remaining : ROM_WRITE_CHUNK;
    if (words != words_for_bytes(piece)) {
      report_violation("an OP_WRITE header for %u words; the next chunk of LC_FLASH_WRITE is 0x%X bytes (%u words)",
                       words, piece, words_for_bytes(piece));
      return false;
    }
    chunk = piece;
    return true;
  }
  if (phase == LOADER_BLOCK_WRITE) {
    if (words != block / 4) {
      report_violation("an OP_WRITE header for %u words; the %s block is %u words", words, name_of(command),
                       block / 4);
      return false;
    }
    return true;
  }
  char expected[160];
  loader_describe_expected(expected, sizeof expected);
  report_violation("an OP_WRITE header for %u words; expected %s", words, expected);
  return false;
}

// Must follow a header that loader_write_header accepted, since the phase is not checked again:
// whatever is not a flash write is taken as a backup block. The length argument is unused, so data
// must hold at least chunk or block bytes.
bool loader_write_data(const std::uint8_t* data, std::uint32_t) {
  if (phase == LOADER_FLASH_WRITE) {
    // Only the announced bytes are programmed, never the pad bytes of a last
    // partial word.
    ProgramOutcome outcome = cart_rom_program(position, data, chunk);
    write_outcome.dropped += outcome.dropped;
    write_outcome.refused += outcome.refused;
    write_outcome.kept += outcome.kept;
    position += chunk;
    remaining -= chunk;
    // The notices wait for the last chunk, so a write of many chunks gives at most one of each
    // kind.
    if (remaining == 0) {
      phase = LOADER_IDLE;
      if (write_outcome.dropped > 0) {
        report_notice("LC_FLASH_WRITE at 0x%llX: 0x%llX bytes past the end of the ROM (0x%X) were dropped",
                      static_cast<unsigned long long>(write_start),
                      static_cast<unsigned long long>(write_outcome.dropped), cart_rom_size());
      }
      if (write_outcome.refused > 0) {
        report_notice("LC_FLASH_WRITE at 0x%llX: %llu byte(s) needed bits set that only an erase sets; they now hold "
                      "old AND new",
                      static_cast<unsigned long long>(write_start),
                      static_cast<unsigned long long>(write_outcome.refused));
      }
      if (write_outcome.kept > 0) {
        report_notice("LC_FLASH_WRITE at 0x%llX: 0x%llX write-protected byte(s) were left as they were",
                      static_cast<unsigned long long>(write_start),
                      static_cast<unsigned long long>(write_outcome.kept));
      }
    }
    return true;
  }
  cart_save_write(position, data, block);
  phase = LOADER_BLOCK_ACK;
  return true;
}

// Works out the next chunk just as the checks do, so a violation names the exact word count that
// would have been accepted.
void loader_describe_expected(char* out, std::size_t size) {
  switch (phase) {
    case LOADER_IDLE:
      std::snprintf(out, size, "a loader command (the loader is idle)");
      break;
    case LOADER_RESULT:
      std::snprintf(out, size, "an OP_READ header for the %u result word(s) of %s", result_count, name_of(command));
      break;
    case LOADER_ROM_READ: {
      std::uint32_t piece = remaining < ROM_READ_CHUNK ? remaining : ROM_READ_CHUNK;
      std::snprintf(out, size, "a LongReadRequest for %u words (LC_ROM_READ has 0x%X bytes left)",
                    words_for_bytes(piece), remaining);
      break;
    }
    case LOADER_FLASH_WRITE: {
      std::uint32_t piece = remaining < ROM_WRITE_CHUNK ? remaining : ROM_WRITE_CHUNK;
      std::snprintf(out, size, "an OP_WRITE header for %u words (LC_FLASH_WRITE has 0x%X bytes left)",
                    words_for_bytes(piece), remaining);
      break;
    }
    case LOADER_BLOCK_READ:
      std::snprintf(out, size, "an OP_READ header for the %u-word block of %s", block / 4, name_of(command));
      break;
    case LOADER_BLOCK_WRITE:
      std::snprintf(out, size, "an OP_WRITE header for the %u-word block of %s", block / 4, name_of(command));
      break;
    case LOADER_BLOCK_ACK:
      std::snprintf(out, size, "an OP_READ header for the 1-word acknowledgement of %s", name_of(command));
      break;
  }
}

}  // namespace sim
