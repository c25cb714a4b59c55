// Fault injection for reliability tests. Frames are counted from the start
// of each connection, from 1: every host frame (O, P, W, R) counts one; W
// frames and pipe-1 deliveries (R answers, or D frames in push mode) are
// also counted on their own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

// A byte that one read of it gets wrong, as a dirty contact does: its bit
// flipped, or the byte delivered twice so the rest of that chunk or block
// comes one place late (its last byte dropped). The other reads of the byte
// are right.
enum class ReadFault { none, flip_bit, repeat_byte };

struct FaultSettings {
  std::uint64_t close_after_frame = 0;  // close, unanswered, on receiving host frame N (0: never)
  std::uint64_t short_write = 0;        // answer the Nth W with fewer bytes taken
  std::uint64_t short_read = 0;         // deliver fewer bytes for the Nth read (R answer or D frame)
  // Send SIGINT to the host process on receiving each of these host frames
  // (0: none); given more than once, a later one is a second Ctrl-C.
  static constexpr int MAX_INTERRUPTS = 4;
  std::uint64_t interrupt_on_frame[MAX_INTERRUPTS] = {};
  // Hold the answer to host frame N (0: none) for hold_ms milliseconds, or
  // (-1) until the host hangs up: a transfer that takes long, or never
  // completes.
  std::uint64_t hold_frame = 0;
  std::int64_t hold_ms = -1;
  int interrupt_signal = 2;             // the signal sent (SIGINT unless --interrupt-signal says)
  // Stop the simulator itself (SIGSTOP) on receiving the Nth W frame,
  // before it is answered (0: never): the host is then held in the middle
  // of its command until someone sends the simulator SIGCONT.
  std::uint64_t stop_on_write = 0;
  std::uint64_t connection = 0;         // faults apply to this connection only (0: to every one)
  ReadFault read_fault = ReadFault::none;
  bool read_fault_in_save = false;      // the backup memory rather than the ROM
  std::uint64_t read_fault_offset = 0;  // the byte's offset in that memory
  unsigned flip_bit = 0;                // flip_bit: which bit, 0 to 7
  std::uint64_t read_fault_on = 1;      // the read of the byte that goes wrong, from 1 (over all connections)
};

void faults_init(const FaultSettings& settings);
void faults_connection_begin(std::uint64_t connection);
// True when the connection is to be closed on receiving this host frame.
bool fault_close_on_frame(std::uint64_t frame);
// True when the host is to be interrupted (SIGINT) on receiving this host
// frame, before it is answered.
bool fault_interrupt_on_frame(std::uint64_t frame);
// How long to hold the answer to this host frame: -2 not at all, -1 until
// the host hangs up, else milliseconds.
std::int64_t fault_hold_ms(std::uint64_t frame);
// The signal an interruption sends.
int fault_interrupt_signal();
// True when the simulator is to stop itself on the W frame it is about to
// answer (call before fault_write_answer counts it).
bool fault_stop_on_this_write();
// The byte count to answer for a W of `length` bytes, or to deliver for a read.
std::uint32_t fault_write_answer(std::uint32_t length);
std::uint32_t fault_read_answer(std::uint32_t length);
// The bytes of a ROM chunk or a save block read at `offset`, as the host
// gets them: the read fault applied when this is the read it strikes.
void fault_read_data(bool save, std::uint64_t offset, std::uint8_t* bytes, std::size_t length);
// True once a short answer went out in this connection: the host must hang up.
bool fault_answered_short();

}  // namespace sim
