// SIGALRM serves two callers: the run's own deadline (an interval timer,
// the system's signal) and a user's `kill -ALRM` (a request to stop, as
// SIGTERM is). One handler, in deadline_posix.cpp, tells them apart and
// passes a request on to the interruption handler of platform_posix.cpp.
#pragma once

// Installs that handler; the deadline and the interruptions both call it,
// in either order.
void install_alarm_handler();

// The interruption path for a request that arrived as `signal_number`:
// the handler given to on_interrupt decides, else the process ends by it.
void take_stop_request(int signal_number);
