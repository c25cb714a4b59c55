/*
 * Plays the cable and the handheld behind it, and checks that each host frame is one the protocol
 * allows at that moment. Control messages on pipe 0 change registers, start a boot or announce a
 * transfer; an accepted write header sets the sink that routes the next pipe 2 data to the upload,
 * the loader or the script. Replies queue in the in pipe until the host reads them on pipe 1. Each
 * run goes through cable_connection_begin, the setup frames, reads and writes, then
 * cable_connection_end, while cable_init sets the state that outlasts runs.
 */
#include "sim/device/sim_cable.h"

#include <cstdio>

#include "link/cable_backend.h"
#include "link/cable_registers.h"
#include "link/link.h"
#include "sim/device/sim_cartridge.h"
#include "sim/device/sim_loader.h"
#include "sim/device/sim_target.h"
#include "sim/device/sim_upload.h"
#include "sim/script/sim_script_player.h"
#include "sim/sim_frames.h"
#include "sim/sim_in_pipe.h"
#include "sim/sim_report.h"

namespace sim {

namespace {

constexpr std::uint8_t REGISTER_COUNT = REG_ERASE_BLOCK + 1;  // registers 0 to 6
constexpr std::uint32_t STALE_WORD_BASE = 0x5A1E0000;  // stale word i reads 0x5A1E0000 + i

// ---- The cable's lasting state -------------------------------------------

CableSettings settings;
// Holds what was last written to each register. The REG_STATUS slot is never shown, since
// status_value works out that reply at each read.
std::uint32_t registers[REGISTER_COUNT];
// Moves from BOOTING (BOOT_PATTERN written to REG_BOOT) to BOOT_ROM (REG_BOOT cleared after the
// pattern was read back) and then to LOADER or PROGRAM when an upload finishes. Writing the
// pattern again restarts this from any state.
TargetKind target = TARGET_NONE;
bool pattern_seen = false;
std::uint32_t misses_left = 0;
// Runs on across boots until cable_init, so each stale word differs from the one before and can be
// told apart in a trace.
std::uint32_t stale_count = 0;
std::uint32_t not_ready_left = 0;
std::uint32_t not_ready_polls = 0;
bool ready_seen = false;  // a REG_STATUS read showed bits 0 and 1 since the boot

// ---- One run -------------------------------------------------------------

// The setup frames every run starts with.
struct SetupFrame {
  std::uint8_t type;
  std::uint8_t pipe;
};
constexpr SetupFrame SETUP[] = {{FRAME_OPEN, 0}, {FRAME_PREPARE, 0}, {FRAME_OPEN, 2},
                                {FRAME_PREPARE, 2}, {FRAME_OPEN, 1}, {FRAME_PREPARE, 1}};
constexpr std::size_t SETUP_COUNT = sizeof SETUP / sizeof SETUP[0];
// Index of the next SETUP entry due. Reads and writes are refused until it reaches SETUP_COUNT.
std::size_t setup_done = 0;

// The loader was in the middle of a command when the connection before this
// one ended. The handheld keeps it there until it is power-cycled (or
// booted again); the cable's own registers still answer.
bool loader_left_busy = false;

enum DataSink { SINK_NONE, SINK_UPLOAD, SINK_LOADER, SINK_SCRIPT };
// Set from an accepted OP_WRITE header until its data phase arrives; expected_write has a meaning
// only during that time.
DataSink sink = SINK_NONE;
std::uint32_t expected_write = 0;  // bytes of the announced data phase

const char* const REGISTER_NAMES[REGISTER_COUNT] = {"REG_STATUS",      "REG_LOADER",   "REG_BOOT",
                                                    "REG_BACKUP_TYPE", "REG_ROM_TYPE", "REG_ROM_SIZE",
                                                    "REG_ERASE_BLOCK"};

bool target_runs() { return target == TARGET_LOADER || target == TARGET_PROGRAM; }

// Puts a message into words for a violation report. Each branch tests the length before it reads
// further bytes, so a short message is not read past its end.
void describe_message(const std::uint8_t* data, std::uint32_t length, char* out, std::size_t size) {
  if (length == 0) {
    std::snprintf(out, size, "an empty write on pipe 0");
    return;
  }
  std::uint8_t op = data[0];
  if (op == OP_REGISTER && length == REGISTER_READ_SIZE && data[1] < REGISTER_COUNT) {
    std::snprintf(out, size, "a read of %s", REGISTER_NAMES[data[1]]);
  } else if (op == OP_REGISTER && length == REGISTER_WRITE_SIZE && (data[1] & 0x7F) < REGISTER_COUNT) {
    std::snprintf(out, size, "a write of 0x%X to %s", load_le32(data + 2), REGISTER_NAMES[data[1] & 0x7F]);
  } else if ((op == OP_READ || op == OP_WRITE) && length == TRANSFER_HEADER_SIZE) {
    // The word count is little-endian: bytes 2C 01 after the opcode give 0x012C, 300 words.
    std::snprintf(out, size, "an %s header for %u words", op == OP_READ ? "OP_READ" : "OP_WRITE",
                  data[1] | data[2] << 8);
  } else if (op == OP_READ && length == LONG_READ_REQUEST_SIZE) {
    std::snprintf(out, size, "a LongReadRequest for %u words", data[1] | data[2] << 8);
  } else if (op == OP_COMMAND && length == LOADER_COMMAND_SIZE) {
    const char* name = loader_command_name(load_le32(data + 2));
    std::snprintf(out, size, "loader command 0x%X (%s)", load_le32(data + 2), name != nullptr ? name : "unknown");
  } else {
    std::snprintf(out, size, "a %u-byte message with opcode 0x%02X", length, op);
  }
}

// What the cable waits for before another control message may come, if anything.
bool busy(char* expected, std::size_t size) {
  // A reply not yet read comes before an announced data phase, because data_phase also refuses
  // pipe 2 while the in pipe holds something.
  if (in_pipe_segments() > 0) {
    InPipeSegment front = in_pipe_front();
    std::snprintf(expected, size, "a read of %u bytes on pipe 1 (%s)", front.length, front.what);
    return true;
  }
  if (sink != SINK_NONE) {
    std::snprintf(expected, size, "the data phase on pipe 2 (%u bytes)", expected_write);
    return true;
  }
  return false;
}

// What the target waits for in the middle of an exchange, if anything.
bool target_busy(char* expected, std::size_t size) {
  if (target == TARGET_BOOT_ROM && upload_started() && !upload_finished()) {
    upload_describe_expected(expected, size);
    return true;
  }
  if (loader_busy()) {
    loader_describe_expected(expected, size);
    return true;
  }
  if (script_in_request()) {
    script_describe_expected(expected, size);
    return true;
  }
  return false;
}

// Abandons whatever the loader or an upload was in the middle of, which is how a boot frees a
// loader left busy by an earlier run.
void start_boot() {
  target = TARGET_BOOTING;
  pattern_seen = false;
  misses_left = settings.stale_words;
  ready_seen = false;
  loader_reset();
  upload_reset();
}

// Reading the status has side effects: it can start the script, it polls the script, and it uses
// up one of the not-ready answers. Call it once for each REG_STATUS read by the host.
std::uint32_t status_value() {
  if (target_runs()) {
    if (!script_started() && loader_cart_variant_asked()) script_start();
    // STATUS_NO_REQUEST is cleared only when script_poll returns true; before the script has a
    // request, the host sees ready bits and no request.
    return STATUS_READY_MASK | (script_poll() ? 0 : STATUS_NO_REQUEST);
  }
  if (target == TARGET_BOOT_ROM) {
    // With ready_after at 3, the polls answer 1, 2, 1 and the fourth shows both bits. A host that
    // takes either bit alone for ready goes on too early and is caught by write_header.
    if (not_ready_left > 0) {
      --not_ready_left;
      return (not_ready_polls++ % 2 == 0) ? 1 : 2;  // one ready bit at a time, never both
    }
    ready_seen = true;
    return STATUS_READY_MASK | STATUS_NO_REQUEST;
  }
  return 0;
}

bool register_read(std::uint8_t index) {
  if (index >= REGISTER_COUNT) {
    report_violation("a read of register %u; the cable has registers 0 to 6", index);
    return false;
  }
  std::uint32_t value = registers[index];
  if (index == REG_STATUS) {
    value = status_value();
  } else if (index == REG_BOOT && target == TARGET_BOOTING && !pattern_seen) {
    // A miss queues two segments, the 0 reply and a stale word, and the host must read both before
    // its next control message. With stale_words at 2, two reads give 0 followed by a stale word
    // each, and the third gives BOOT_PATTERN.
    if (misses_left > 0) {
      --misses_left;
      std::uint32_t miss = 0;
      std::uint32_t stale = STALE_WORD_BASE + stale_count++;
      in_pipe_put_words(&miss, 1, "the reply to a read of REG_BOOT");
      in_pipe_put_words(&stale, 1, "a stale word left in the in pipe, for the host's bare read");
      return true;
    }
    // From here on, reads of REG_BOOT return the stored register, and the host may clear it.
    pattern_seen = true;
    value = BOOT_PATTERN;
  }
  in_pipe_put_words(&value, 1, "the reply to a register read");
  return true;
}

// Changes the register and queues the written value as the reply, which the host must read before
// it sends anything else. A refused write leaves the register as it was.
bool register_write(std::uint8_t index, std::uint32_t value) {
  if (index >= REGISTER_COUNT) {
    report_violation("a write to register %u; the cable has registers 0 to 6", index);
    return false;
  }
  if (index == REG_STATUS) {
    report_violation("a write of 0x%X to REG_STATUS, which is read-only", value);
    return false;
  }
  if (index == REG_BOOT) {
    if (value == BOOT_PATTERN) {
      // Accepted in any target state, so a boot can replace a running loader or program.
      start_boot();
    } else if (value == 0 && target == TARGET_BOOTING) {
      // Clearing the register ends the handshake, so it counts only after the host has seen the
      // pattern come back.
      if (!pattern_seen) {
        report_violation("REG_BOOT cleared before BOOT_PATTERN was read back from it");
        return false;
      }
      target = TARGET_BOOT_ROM;
      // The not-ready answers start afresh with each boot, beginning with the value 1.
      not_ready_left = settings.ready_after;
      not_ready_polls = 0;
    }
  }
  registers[index] = value;
  in_pipe_put_words(&value, 1, "the reply to a register write");
  return true;
}

// What a running target waits for when no transfer of its own is due.
void describe_idle_target(char* out, std::size_t size) {
  if (target == TARGET_PROGRAM || loader_cart_variant_asked()) {
    script_describe_expected(out, size);
  } else {
    loader_describe_expected(out, size);
  }
}

// Hands the header to whoever has an exchange open: a loader in the middle of a command comes
// before a script that has started. With neither, the header is a violation, and the report says
// what the target was waiting for.
bool read_header(std::uint32_t words) {
  if (target_runs() && loader_busy()) return loader_read_header(words);
  if (target_runs() && script_started()) return script_read_header(words);
  if (target == TARGET_BOOT_ROM) {
    report_violation("an OP_READ header for %u words while the handheld waits for an upload", words);
  } else if (target_runs()) {
    char expected[200];
    describe_idle_target(expected, sizeof expected);
    report_violation("an OP_READ header for %u words; expected %s", words, expected);
  } else {
    report_violation("an OP_READ header for %u words, but nothing runs on the handheld", words);
  }
  return false;
}

bool write_header(std::uint32_t words) {
  bool accepted = false;
  if (target == TARGET_BOOT_ROM) {
    // The host must have read both ready bits since the boot. Polls that showed one bit at a time
    // do not set ready_seen.
    if (!ready_seen) {
      report_violation("an OP_WRITE header for %u words before REG_STATUS showed the booted handheld ready", words);
      return false;
    }
    accepted = upload_write_header(words);
    sink = SINK_UPLOAD;
  } else if (target_runs() && loader_busy()) {
    accepted = loader_write_header(words);
    sink = SINK_LOADER;
  } else if (target_runs() && script_started()) {
    accepted = script_write_header(words);
    sink = SINK_SCRIPT;
  } else if (target_runs()) {
    char expected[200];
    describe_idle_target(expected, sizeof expected);
    report_violation("an OP_WRITE header for %u words; expected %s", words, expected);
  } else {
    report_violation("an OP_WRITE header for %u words, but nothing on the handheld expects data", words);
  }
  if (!accepted) {
    // The sink was chosen before the receiver's answer was looked at. Clearing it after a refusal
    // keeps the cable from waiting for a data phase that was not accepted.
    sink = SINK_NONE;
    return false;
  }
  // Headers count 32-bit words and the data phase is measured in bytes, so 300 words make 1200
  // bytes.
  expected_write = words * 4;
  return true;
}

// Checks a pipe 0 message in three steps: the cable itself must be free, the bytes must form a
// known message, and the target must not be waiting for something else. Only then is it carried
// out.
bool control_message(const std::uint8_t* data, std::uint32_t length) {
  char got[120];
  char expected[200];
  describe_message(data, length, got, sizeof got);
  if (busy(expected, sizeof expected)) {
    report_violation("expected %s, got %s", expected, got);
    return false;
  }
  std::uint8_t op = length > 0 ? data[0] : 0xFF;
  // True for headers and long reads. These may be the very step a busy target waits for, so they
  // skip the target_busy check and the receiver judges them.
  bool transfer = false;
  enum { REGISTER_READ, REGISTER_WRITE, READ_HEADER, LONG_READ, WRITE_HEADER, COMMAND } kind;
  if (op == OP_REGISTER && length == REGISTER_READ_SIZE && (data[1] & REGISTER_WRITE_FLAG) == 0) {
    kind = REGISTER_READ;
  } else if (op == OP_REGISTER && length == REGISTER_WRITE_SIZE && (data[1] & REGISTER_WRITE_FLAG) != 0) {
    kind = REGISTER_WRITE;
  } else if (op == OP_READ && length == TRANSFER_HEADER_SIZE) {
    kind = READ_HEADER;
    // A long read shares its opcode with the plain header; the length and the bytes at 3 and 4
    // tell them apart.
    transfer = true;
  } else if (op == OP_READ && length == LONG_READ_REQUEST_SIZE && data[3] == LONG_READ_CODE && data[4] == 0) {
    kind = LONG_READ;
    transfer = true;
  } else if (op == OP_WRITE && length == TRANSFER_HEADER_SIZE) {
    kind = WRITE_HEADER;
    transfer = true;
  } else if (op == OP_COMMAND && length == LOADER_COMMAND_SIZE && data[1] == 4) {
    kind = COMMAND;
  } else {
    report_violation("malformed control message on pipe 0: %s; expected a register read (03 i, 2 bytes), register "
                     "write (03 i|80 v, 6 bytes), transfer header (01/02 lo hi, 3 bytes), LoaderCommand "
                     "(00 04 ..., 18 bytes) or LongReadRequest (01 lo hi 07 00 ..., 64 bytes)",
                     got);
    return false;
  }
  const bool register_message = kind == REGISTER_READ || kind == REGISTER_WRITE;
  // Register messages get through to a loader that an earlier run left busy, since the cable
  // answers them without the loader. That lets a new run read the registers and boot the handheld
  // again. If this run made the loader busy, register messages are refused like commands.
  if (!transfer && !(register_message && loader_left_busy && loader_busy()) && target_busy(expected, sizeof expected)) {
    if (loader_left_busy && loader_busy()) {
      report_violation("expected %s, left by an earlier run, got %s: the loader takes it as part of that command "
                       "until the handheld is power-cycled",
                       expected, got);
    } else {
      report_violation("expected %s, got %s", expected, got);
    }
    return false;
  }
  // Only the header and long read cases use this count, and their length was checked above;
  // shorter messages get 0.
  std::uint32_t words = length >= 3 ? static_cast<std::uint32_t>(data[1] | data[2] << 8) : 0;
  switch (kind) {
    case REGISTER_READ:
      return register_read(data[1]);
    case REGISTER_WRITE:
      return register_write(data[1] & 0x7F, load_le32(data + 2));
    case READ_HEADER:
      return read_header(words);
    case LONG_READ:
      if (target != TARGET_LOADER) {
        report_violation("a LongReadRequest for %u words, but the loader does not run on the handheld", words);
        return false;
      }
      return loader_long_read(words);
    case WRITE_HEADER:
      return write_header(words);
    case COMMAND:
      return loader_command(target, data);
  }
  return false;
}

// Takes the single pipe 2 write that an OP_WRITE header announced. The whole announced length must
// come in one piece: after a header for 300 words, a write of 600 bytes is refused rather than
// taken as a first half.
bool data_phase(const std::uint8_t* data, std::uint32_t length) {
  if (in_pipe_segments() > 0) {
    InPipeSegment front = in_pipe_front();
    report_violation("expected a read of %u bytes on pipe 1 (%s), got a write of %u bytes on pipe 2", front.length,
                     front.what, length);
    return false;
  }
  if (sink == SINK_NONE) {
    report_violation("a write of %u bytes on pipe 2 with no OP_WRITE header before it", length);
    return false;
  }
  if (length != expected_write) {
    report_violation("a data phase of %u bytes on pipe 2; the OP_WRITE header announced %u words (%u bytes)", length,
                     expected_write / 4, expected_write);
    return false;
  }
  DataSink to = sink;
  // Cleared before the data is handed on, so the announcement is used up even when the receiver
  // refuses the bytes.
  sink = SINK_NONE;
  switch (to) {
    case SINK_UPLOAD:
      if (!upload_write_data(data, length)) return false;
      // The data phase that completes the upload also switches the target, so the next REG_STATUS
      // read already answers for the loader or the program.
      if (upload_finished()) target = upload_was_loader() ? TARGET_LOADER : TARGET_PROGRAM;
      return true;
    case SINK_LOADER:
      return loader_write_data(data, length);
    case SINK_SCRIPT:
      return script_write_data(data, length);
    default:
      return false;
  }
}

}  // namespace

// Sets the state that lasts across runs. With loader_resident the registers are filled from the
// cartridge, so the cartridge must be open before this is called.
void cable_init(const CableSettings& wanted) {
  settings = wanted;
  for (std::uint32_t& value : registers) value = 0;
  target = TARGET_NONE;
  pattern_seen = false;
  ready_seen = false;
  stale_count = 0;
  if (settings.loader_resident) {
    registers[REG_LOADER] = LOADER_MARK;
    registers[REG_BACKUP_TYPE] = cart_backup_type();
    registers[REG_ROM_TYPE] = cart_rom_type();
    registers[REG_ROM_SIZE] = cart_rom_size();
    registers[REG_ERASE_BLOCK] = cart_erase_block();
    // Skips the boot and the upload: the first run meets a loader that is already running.
    target = TARGET_LOADER;
    ready_seen = true;
  }
  upload_reset();
  loader_reset();
}

// Drops what belonged to the previous connection but leaves the registers and the target alone.
void cable_connection_begin() {
  setup_done = 0;
  sink = SINK_NONE;
  in_pipe_clear();
  loader_connection_begin();
  // Must be noted now, before the host sends anything, since later a busy loader could be this
  // run's own doing.
  loader_left_busy = loader_busy();
}

void cable_connection_end(bool clean) {
  char expected[200];
  // Read before the check below, so a transfer found half done there does not count as a broken
  // rule and does not reset the loader.
  const bool broke_a_rule = report_connection_violated();
  // A user program's run ends when it is stopped from outside, at any point
  // of an exchange; every other run must leave nothing half done.
  // A loader left in the middle of a command by an earlier run is not this one's doing.
  if (clean && !broke_a_rule && setup_done == SETUP_COUNT && !script_started() &&
      !(loader_left_busy && loader_busy()) && (busy(expected, sizeof expected) || target_busy(expected, sizeof expected))) {
    // The text comes from whichever check found something, the cable's before the target's. A run
    // that ended before its setup was complete is not judged.
    report_violation("the host hung up while the cable expected %s", expected);
  }
  // The loader stays where it is, in the middle of a command if the run
  // left it there, as on a handheld whose cable is unplugged and plugged in
  // again; what was on its way through the cable is lost, and an
  // unfinished upload is dropped.
  // A run the simulator ended for breaking a rule leaves nothing behind: the
  // next one meets an idle loader, so each report stands for its own run.
  if (broke_a_rule) loader_reset();
  if (target == TARGET_LOADER && loader_busy()) {
    loader_describe_expected(expected, sizeof expected);
    report_notice("the connection ended with the loader in the middle of a command (it waits for %s) until the "
                  "handheld is power-cycled",
                  expected);
  }
  // The target stays in the boot ROM, so the next run can begin the upload again from its header.
  if (target == TARGET_BOOT_ROM && upload_started() && !upload_finished()) upload_reset();
  sink = SINK_NONE;
  in_pipe_clear();
}

bool cable_open_pipe(std::uint8_t pipe) {
  // The frame must match the SETUP entry that is due: after O0 P0 only O2 is accepted, and once
  // all six are done every further one is refused.
  if (setup_done >= SETUP_COUNT || SETUP[setup_done].type != FRAME_OPEN || SETUP[setup_done].pipe != pipe) {
    report_violation("O for pipe %u; a run opens and prepares its pipes once, in the order O0 P0 O2 P2 O1 P1", pipe);
    return false;
  }
  ++setup_done;
  return true;
}

bool cable_prepare_pipe(std::uint8_t pipe, std::uint32_t code) {
  if (setup_done >= SETUP_COUNT || SETUP[setup_done].type != FRAME_PREPARE || SETUP[setup_done].pipe != pipe) {
    report_violation("P for pipe %u; a run opens and prepares its pipes once, in the order O0 P0 O2 P2 O1 P1", pipe);
    return false;
  }
  // A wrong code leaves setup_done where it was, so the pipe does not count as prepared.
  if (code != IOCTL_PREPARE_PIPE) {
    report_violation("P for pipe %u with code 0x%X; the prepare code is 0x%X", pipe, code, IOCTL_PREPARE_PIPE);
    return false;
  }
  ++setup_done;
  return true;
}

// Routes host data by pipe: 0 carries control messages and 2 carries data phases. Pipe 1 only goes
// towards the host, so a write there is a violation.
bool cable_host_write(std::uint8_t pipe, const std::uint8_t* data, std::uint32_t length) {
  if (setup_done < SETUP_COUNT) {
    report_violation("a write on pipe %u before all three pipes were opened and prepared", pipe);
    return false;
  }
  if (pipe == 0) return control_message(data, length);
  if (pipe == 2) return data_phase(data, length);
  if (pipe == 1) {
    report_violation("a write of %u bytes to pipe 1; pipe 1 carries data to the host only", length);
  } else {
    report_violation("a write on pipe %u; the cable has pipes 0, 1 and 2", pipe);
  }
  return false;
}

// Each read must ask for exactly the length of the front segment; segments are neither split nor
// joined. Two queued 4-byte replies need two reads of 4 bytes, not one of 8.
bool cable_host_read(std::uint8_t pipe, std::uint32_t length, const std::uint8_t** data) {
  if (setup_done < SETUP_COUNT) {
    report_violation("a read on pipe %u before all three pipes were opened and prepared", pipe);
    return false;
  }
  if (pipe != 1) {
    report_violation("a read of %u bytes on pipe %u; only pipe 1 carries data to the host", length, pipe);
    return false;
  }
  if (in_pipe_segments() == 0) {
    char expected[200];
    // Nothing is queued here, so busy can only name a data phase. If the target waits for nothing
    // either, the next step is a control message.
    if (!busy(expected, sizeof expected) && !target_busy(expected, sizeof expected)) {
      std::snprintf(expected, sizeof expected, "a control message on pipe 0");
    }
    report_violation("a read of %u bytes on pipe 1, but the cable has nothing for the host; expected %s", length,
                     expected);
    return false;
  }
  InPipeSegment front = in_pipe_front();
  if (front.length != length) {
    report_violation("a read of %u bytes on pipe 1; expected a read of %u bytes (%s)", length, front.length,
                     front.what);
    return false;
  }
  *data = front.data;
  // Removed only after the length matched. Once the last segment is gone, busy no longer holds
  // back control messages on account of the in pipe.
  in_pipe_pop();
  return true;
}

}  // namespace sim
