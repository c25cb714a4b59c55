// The cable: its registers, the boot handshake, and the decoding of every
// control message the host writes on the command pipe. Data phases are
// handed to whatever runs on the target: the boot ROM taking an upload, the
// loader, or a user program playing the target script.
//
// The cable's state (registers, the target, the cartridge) lives as long as
// the simulator; what belongs to one tool run (open pipes, pending replies,
// a data phase announced on the cable) is dropped at the end of each
// connection. The loader keeps its place, in the middle of a command too, as
// a handheld does when the cable is unplugged and plugged in again.
#pragma once

#include <cstdint>

namespace sim {

struct CableSettings {
  std::uint32_t stale_words = 0;  // REG_BOOT reads that miss the pattern, each followed by a stale word
  std::uint32_t ready_after = 0;  // REG_STATUS polls after the boot that show not-ready
  bool loader_resident = false;   // power on with the loader resident and registers 3 to 6 filled
};

void cable_init(const CableSettings& settings);

// One tool run.
void cable_connection_begin();
// Ends the run; reports as a violation a transfer the host left half done
// when `clean` (the host hung up by itself, with no fault injected).
void cable_connection_end(bool clean);

// Host frames. Each returns false after reporting a violation.
bool cable_open_pipe(std::uint8_t pipe);
bool cable_prepare_pipe(std::uint8_t pipe, std::uint32_t code);
bool cable_host_write(std::uint8_t pipe, const std::uint8_t* data, std::uint32_t length);
// A pull-mode read: on success *data points at the `length` bytes to deliver.
bool cable_host_read(std::uint8_t pipe, std::uint32_t length, const std::uint8_t** data);

}  // namespace sim
