// Every loader command the tool sends, built here and nowhere else, with the
// table of which command reads and writes each kind of save memory.
#include "link/loader_commands.h"

#include "link/byte_order.h"
#include "link/link.h"
#include "run/stop_line.h"

const char* const LOADER_MID_COMMAND_MESSAGE =
    "The loader on the handheld may be in the middle of a command: power-cycle the handheld before the next run.\n";
#include "run/messages.h"

namespace {

bool command_open = false;

// A command is open from its message until its last result word or data
// phase: a run that ends in between leaves the loader waiting for the rest,
// and says so on its way out.
void set_command_open(bool open) {
  command_open = open;
  set_stop_line(open ? LOADER_MID_COMMAND_MESSAGE : nullptr);
}

// The bytes still to come in the data phase of the LC_ROM_READ or
// LC_FLASH_WRITE on the wire; the command is open until they have moved.
std::uint32_t data_phase_left = 0;

// Argument 3 of every loader command is 0.
void send_command(std::uint32_t code, std::uint32_t argument1, std::uint32_t argument2) {
  set_command_open(true);
  loader_command(code, argument1, argument2, 0, nullptr, 0);
}

void ask(std::uint32_t code, std::uint32_t argument1, std::uint8_t* reply, std::uint32_t words) {
  set_command_open(true);
  loader_command(code, argument1, 0, 0, reply, words);
  set_command_open(false);
}

std::uint32_t ask_one_word(std::uint32_t code) {
  std::uint8_t reply[4];
  ask(code, 0, reply, 1);
  return load_le32(reply);
}

// Before a command that changes the cartridge, the progress marks so far
// are written out: a log of a run killed in it shows how far it came.
void before_changing_the_cartridge() { show_held_marks(); }

void open_data_phase(std::uint32_t length) { data_phase_left = length; }

// One chunk of the data phase has moved; a length of 0 has one empty chunk.
void data_phase_moved(std::uint32_t bytes) {
  data_phase_left -= bytes < data_phase_left ? bytes : data_phase_left;
  if (data_phase_left == 0) set_command_open(false);
}

// The commands for one kind of save memory: the read command and the base
// it adds to the offset, and the write command (0: none), which takes the
// plain offset.
struct BackupCommands {
  std::uint32_t read;
  std::uint32_t read_base;
  std::uint32_t write;
};

constexpr BackupCommands BACKUP_COMMANDS[] = {
    /* BACKUP_NONE      */ {LC_BACKUP_READ, 0, 0},
    /* BACKUP_SRAM256K  */ {LC_BACKUP_READ, 0, LC_SRAM_WRITE},
    /* BACKUP_SRAM2M    */ {LC_BACKUP_READ, 0, LC_SRAM_WRITE},
    /* BACKUP_FLASH512K */ {LC_BACKUP_READ, 0, LC_FLASH_SAVE_WRITE},
    /* BACKUP_EEP4K     */ {LC_EEPROM_READ, 0, LC_EEPROM_WRITE},
    /* BACKUP_EEP64K    */ {LC_EEPROM_READ, 0, LC_EEPROM_WRITE},
    /* BACKUP_FLASH1M   */ {LC_BACKUP_READ, 0, LC_FLASH_SAVE_WRITE},
    // This chip is read through the ROM bus, but written at its plain offset.
    /* BACKUP_FLASH8M   */ {LC_ROM_SAVE_READ, FLASH8M_READ_BASE, LC_FLASH_SAVE_WRITE},
};
static_assert(sizeof BACKUP_COMMANDS / sizeof BACKUP_COMMANDS[0] == BACKUP_FLASH8M + 1);

const BackupCommands& backup_commands(std::uint32_t backup_type) {
  return backup_type <= BACKUP_FLASH8M ? BACKUP_COMMANDS[backup_type] : BACKUP_COMMANDS[BACKUP_NONE];
}

}  // namespace

bool link_command_open() { return command_open; }

void forget_open_command() { set_command_open(false); }

std::uint32_t loader_backup_type() { return ask_one_word(LC_BACKUP_TYPE); }

LoaderRomInfo loader_rom_info() {
  std::uint8_t reply[12];
  ask(LC_ROM_INFO, 0, reply, 3);
  return {load_le32(reply), load_le32(reply + 4), load_le32(reply + 8)};
}

std::uint32_t loader_cart_variant() { return ask_one_word(LC_CART_VARIANT); }

void loader_rom_read(std::uint32_t start, std::uint32_t length) {
  send_command(LC_ROM_READ, ROM_BUS_BASE + start, length);
  open_data_phase(length);
}

void loader_rom_read_chunk(void* into, std::uint32_t bytes) {
  const std::uint32_t words = words_for_bytes(bytes);
  send_long_read_request(words);
  read_in_pipe(into, static_cast<std::size_t>(words) * 4);
  data_phase_moved(bytes);
}

void loader_flash_write(std::uint32_t offset, std::uint32_t length) {
  before_changing_the_cartridge();
  send_command(LC_FLASH_WRITE, offset, length);
  open_data_phase(length);
}

void loader_flash_write_chunk(const void* from, std::uint32_t bytes) {
  send_words(from, words_for_bytes(bytes));
  data_phase_moved(bytes);
}

std::uint32_t loader_rom_end() { return ask_one_word(LC_ROM_END); }

void loader_erase_block(std::uint32_t offset) {
  std::uint8_t acknowledgement[4];
  before_changing_the_cartridge();
  ask(LC_ERASE_BLOCK, offset, acknowledgement, 1);
}

void loader_backup_read(std::uint32_t backup_type, std::uint32_t offset, std::uint32_t block, void* into) {
  const BackupCommands& commands = backup_commands(backup_type);
  send_command(commands.read, commands.read_base + offset, block);
  receive_words(into, block / 4);
  set_command_open(false);
}

void loader_backup_write(std::uint32_t backup_type, std::uint32_t offset, std::uint32_t block, const void* from) {
  const BackupCommands& commands = backup_commands(backup_type);
  if (commands.write == 0) return;
  before_changing_the_cartridge();
  send_command(commands.write, offset, block);
  send_words(from, block / 4);
  receive_word();  // the acknowledgement
  set_command_open(false);
}
