/*
 * Fetches the first ROM_HEADER_SIZE bytes from either the cartridge or a file on the PC, then
 * hands them to the same decoding and printing code. Both ways check that a whole header is there
 * before decoding, and end the run with a message if it is not, so a partly filled buffer is never
 * decoded.
 */
#include "cart/rom_info.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cart/flash_rom.h"
#include "cart/rom_header.h"
#include "platform/platform.h"
#include "run/data_file.h"
#include "run/messages.h"
#include "run/outside_text.h"
#include "run/run_exit.h"

namespace {

// Receives the ROM piece by piece from read_rom. Each piece lands at its own offset, and the
// buffer holds exactly the range asked for, starting at 0.
void keep_header(const std::uint8_t* chunk, std::int32_t size, std::int32_t offset, void* into) {
  std::memcpy(static_cast<std::uint8_t*>(into) + offset, chunk, static_cast<std::size_t>(size));
}

}  // namespace

void show_cartridge_header(const CartInfo& info, CartResult& result) {
  if (info.rom_size < static_cast<std::int32_t>(ROM_HEADER_SIZE)) {
    say("The ROM (0x%X bytes) is too small to hold a header; nothing was read.\n",
        static_cast<unsigned>(info.rom_size));
    fail_run(RunFailure::refused);
  }
  std::uint8_t bytes[ROM_HEADER_SIZE];
  read_rom(0, static_cast<std::int32_t>(ROM_HEADER_SIZE), keep_header, bytes);
  show_rom_header(decode_rom_header(bytes), HeaderSource::cartridge, result);
}

void show_file_header(const char* typed, CartResult& result) {
  std::FILE* file = open_input_file(typed);
  const char* name = shown_file_name(typed);
  if (file == nullptr) {
    const int error = errno;
    say("Can't open %s file.\n", name);
    explain("can't open %s: %s", name, system_reason(error));
    fail_run(RunFailure::file);
  }
  std::uint8_t bytes[ROM_HEADER_SIZE];
  const std::size_t got = std::fread(bytes, 1, sizeof bytes, file);
  // The error flag must be taken before the stream is closed. It tells a failed read from a file
  // that is merely short: a 0x40-byte file gives got = 0x40 with no error.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    say("Can't read %s file.\n", name);
    fail_run(RunFailure::file);
  }
  if (got < sizeof bytes) {
    say("%s file is too short to hold a ROM header: 0x%X bytes, 0x%X needed.\n", name, static_cast<unsigned>(got),
        static_cast<unsigned>(ROM_HEADER_SIZE));
    fail_run(RunFailure::file);
  }
  show_rom_header(decode_rom_header(bytes), HeaderSource::file, result);
}
