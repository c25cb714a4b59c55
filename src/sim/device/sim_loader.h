// The loader running on the handheld: the thirteen loader commands, their
// result words and their data phases, served from the virtual cartridge.
// A user program answers only LC_CART_VARIANT.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/device/sim_target.h"

namespace sim {

// The name of a loader command code, or nullptr for an unknown code.
const char* loader_command_name(std::uint32_t code);

// Abandons any command in progress (a new boot).
void loader_reset();

// An 18-byte LoaderCommand message reaching `target`. False after a violation.
bool loader_command(TargetKind target, const std::uint8_t* message);
// True from a command until its last result word or data phase is done.
bool loader_busy();
// True once LC_CART_VARIANT has been answered in this run.
bool loader_cart_variant_asked();
void loader_connection_begin();

// The transfers that belong to the command in progress.
bool loader_read_header(std::uint32_t words);
bool loader_long_read(std::uint32_t words);
bool loader_write_header(std::uint32_t words);
bool loader_write_data(const std::uint8_t* data, std::uint32_t length);

void loader_describe_expected(char* out, std::size_t size);

}  // namespace sim
