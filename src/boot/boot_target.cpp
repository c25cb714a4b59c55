#include "boot/boot_target.h"

#include <cstdint>

#include "link/link.h"
#include "platform/platform.h"
#include "run/interrupted_run.h"
#include "run/interruption.h"
#include "run/messages.h"
#include "run/run_report.h"
#include "run/transfer_buffer.h"

bool loader_resident() { return read_register(REG_LOADER) == LOADER_MARK; }

namespace {

// The boot's waits are safe points: the handheld restarts with the next boot.
void stop_boot_if_interrupted() {
  if (interruption_requested()) {
    stop_interrupted_run("Interrupted while the handheld was booting; nothing was uploaded and the cartridge was not "
                         "changed.\n");
  }
}

// The boot waits for the handheld without limit; a handheld switched off,
// or a cable not in its link port, would look like a hang. Once the wait
// has lasted WAIT_NOTICE_SECONDS, one line says what to check. It counts
// the turns in which the handheld said "not yet" too, so a wait the cable
// ends within a few turns never shows it, however slow the machine: 20
// not-ready polls are 2 s of pauses by themselves.
constexpr double WAIT_NOTICE_SECONDS = 2.0;
constexpr unsigned WAIT_NOTICE_POLLS = 2000 / READY_POLL_PAUSE_MS;
constexpr unsigned WAIT_NOTICE_MISSES = 100;  // the drain loop has no pause

struct HandheldWait {
  double started = 0;
  bool said = false;
};

void note_handheld_wait(HandheldWait& wait, unsigned turns, unsigned turns_needed) {
  if (wait.said || turns < turns_needed || monotonic_seconds() - wait.started < WAIT_NOTICE_SECONDS) return;
  wait.said = true;
  start_new_line();
  say("%s", HANDHELD_WAIT_MESSAGE);
}

}  // namespace

const char* const HANDHELD_WAIT_MESSAGE =
    "Waiting for the handheld: check that the cable is in its link port, then switch the handheld off and on "
    "again; Ctrl-C stops.\n";

void boot_target() {
  connect_cable();
  if (loader_resident()) return;

  HandheldWait wait;
  wait.started = monotonic_seconds();
  write_register(REG_BOOT, BOOT_PATTERN);
  // Drain: every miss of the pattern leaves one stale word in in_pipe.
  for (unsigned misses = 1; read_register(REG_BOOT) != BOOT_PATTERN; ++misses) {
    std::uint8_t stale[4];
    read_in_pipe(stale, sizeof stale);
    stop_boot_if_interrupted();
    note_handheld_wait(wait, misses, WAIT_NOTICE_MISSES);
  }
  write_register(REG_BOOT, 0);

  // Ready poll; the pause follows every read, the last one too.
  for (unsigned polls = 1;; ++polls) {
    stop_boot_if_interrupted();
    std::uint32_t status = read_register(REG_STATUS);
    sleep_ms(READY_POLL_PAUSE_MS);
    if ((status & STATUS_READY_MASK) == STATUS_READY_MASK) return;
    note_handheld_wait(wait, polls, WAIT_NOTICE_POLLS);
  }
}

void upload_image(std::int32_t length) {
  // send_word of the length, with a pause between its header and its data.
  send_transfer_header(OP_WRITE, 1);
  sleep_ms(UPLOAD_LENGTH_PAUSE_MS);
  const std::uint32_t exact = static_cast<std::uint32_t>(length);
  const std::uint8_t length_word[4] = {static_cast<std::uint8_t>(exact), static_cast<std::uint8_t>(exact >> 8),
                                       static_cast<std::uint8_t>(exact >> 16), static_cast<std::uint8_t>(exact >> 24)};
  write_out_pipe(length_word, sizeof length_word);

  // One header holds at most 65535 words, so a 0x40000-byte image goes as
  // consecutive transfers; the target receives the same bytes. An empty
  // image still sends one header with count 0 and an empty write.
  std::uint32_t words = words_for_bytes(exact);
  const std::uint8_t* at = transfer_buffer;
  do {
    std::uint32_t count = words < MAX_TRANSFER_WORDS ? words : MAX_TRANSFER_WORDS;
    send_words(at, count);
    at += static_cast<std::size_t>(count) * 4;
    words -= count;
  } while (words > 0);
  sleep_ms(UPLOAD_SETTLE_PAUSE_MS);
}
