/*
 * Decides which configured faults strike a connection's frames and transfers. The frame queries
 * compare the caller's frame number with the settings and leave the acting to the caller, while
 * the answer functions keep their own counts of writes and reads, and fault_read_data damages the
 * bytes in place. faults_init comes first, then faults_connection_begin before each connection's
 * frames, since it decides whether the faults apply and restarts the counts.
 */
#include "sim/server/sim_faults.h"

#include <cstring>

#include "sim/sim_report.h"

namespace sim {

namespace {

FaultSettings settings;
bool active = false;
std::uint64_t writes = 0;
std::uint64_t reads = 0;
bool answered_short = false;
std::uint64_t reads_of_faulty_byte = 0;  // counted over every connection the faults apply to

// Half the bytes: always fewer, unless there were none to begin with.
std::uint32_t shortened(std::uint32_t length, const char* what) {
  if (length == 0) {
    report_notice("the %s chosen for a short answer moves 0 bytes and cannot be answered short", what);
    return 0;
  }
  // Stays set until the next connection begins. Halving rounds down: 3 bytes become 1, and 1
  // becomes 0.
  answered_short = true;
  return length / 2;
}

}  // namespace

void faults_init(const FaultSettings& wanted) { settings = wanted; }

void faults_connection_begin(std::uint64_t connection) {
  active = settings.connection == 0 || settings.connection == connection;
  writes = 0;
  reads = 0;
  answered_short = false;
}

bool fault_close_on_frame(std::uint64_t frame) {
  return active && settings.close_after_frame != 0 && frame == settings.close_after_frame;
}

bool fault_interrupt_on_frame(std::uint64_t frame) {
  if (!active) return false;
  for (std::uint64_t wanted : settings.interrupt_on_frame) {
    if (wanted != 0 && wanted == frame) return true;
  }
  return false;
}

std::int64_t fault_hold_ms(std::uint64_t frame) {
  // -2 means no hold, because -1 already means holding until the host hangs up.
  if (!active || settings.hold_frame == 0 || frame != settings.hold_frame) return -2;
  return settings.hold_ms;
}

int fault_interrupt_signal() { return settings.interrupt_signal; }
bool fault_stop_on_this_write() { return active && settings.stop_on_write != 0 && writes + 1 == settings.stop_on_write; }

std::uint32_t fault_write_answer(std::uint32_t length) {
  // Counted before the comparison, so the first W is 1 and a setting of 0 never matches.
  ++writes;
  if (active && writes == settings.short_write) return shortened(length, "write");
  return length;
}

std::uint32_t fault_read_answer(std::uint32_t length) {
  ++reads;
  if (active && reads == settings.short_read) return shortened(length, "read");
  return length;
}

void fault_read_data(bool save, std::uint64_t offset, std::uint8_t* bytes, std::size_t length) {
  if (!active || settings.read_fault == ReadFault::none || save != settings.read_fault_in_save) return;
  const std::uint64_t at = settings.read_fault_offset;
  // Testing at < offset first keeps the unsigned subtraction from wrapping. With offset 0x100 and
  // length 0x40, byte 0x13F is index 63 and 0x140 is outside.
  if (at < offset || at - offset >= length) return;
  // Only reads that cover the byte get here and count, so the fault strikes once.
  if (++reads_of_faulty_byte != settings.read_fault_on) return;
  const std::size_t i = static_cast<std::size_t>(at - offset);
  const char* memory = save ? "save" : "ROM";
  if (settings.read_fault == ReadFault::flip_bit) {
    bytes[i] = static_cast<std::uint8_t>(bytes[i] ^ (1u << settings.flip_bit));
    report_notice("read %llu of %s byte 0x%llX: bit %u flipped", static_cast<unsigned long long>(reads_of_faulty_byte),
                  memory, static_cast<unsigned long long>(at), settings.flip_bit);
  } else {
    // The ranges overlap, hence memmove: A B C D with i = 1 becomes A B B C.
    if (i + 1 < length) std::memmove(bytes + i + 1, bytes + i, length - i - 1);
    report_notice("read %llu of %s byte 0x%llX: the byte delivered twice",
                  static_cast<unsigned long long>(reads_of_faulty_byte), memory, static_cast<unsigned long long>(at));
  }
}

bool fault_answered_short() { return answered_short; }

}  // namespace sim
