// The end of a run that stopped at a safe point because it was asked to
// (run/interruption.h): the last lines say what was done and what the
// cartridge now holds, then the run ends like any failure.
#pragma once

// Ends the run at a safe point after a request, saying first, on a line of
// its own, the formatted text of what was done and what the cartridge now
// holds: through end_run like any failure (error word `interrupted`, status
// 128 + the signal in --json), then the process ends by the same signal.
// The stages of a long transfer (run/transfer_stage.h) say their words
// through here.
[[noreturn, gnu::format(printf, 1, 2)]] void stop_interrupted_run(const char* format, ...);
