// The end of a run that stopped at a safe point because it was asked to
// (run/interruption.h): the last lines say what was done and what the
// cartridge now holds, then the run ends like any failure.
#pragma once

// Ends the run at a safe point after a request, once the message that says
// what was done and what the cartridge now holds has been said: through
// end_run like any failure (error word `interrupted`, status 128 + the
// signal in --json), then the process ends by the same signal.
[[noreturn]] void end_interrupted_run();

// The same, saying the formatted text on a line of its own first.
[[noreturn, gnu::format(printf, 1, 2)]] void stop_interrupted_run(const char* format, ...);
