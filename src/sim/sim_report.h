// What the simulator tells on standard error: violations (the host broke
// the protocol; the connection is then closed) and notices (the cartridge
// refused something, as real hardware would, but the host did nothing
// wrong). Every line names the connection and the host frame it concerns.
#pragma once

#include <cstdint>

namespace sim {

void report_connection_begin(std::uint64_t connection);
void report_set_frame(std::uint64_t frame);
std::uint64_t report_connection();
std::uint64_t report_frame();

void report_violation(const char* format, ...) __attribute__((format(printf, 1, 2)));
void report_notice(const char* format, ...) __attribute__((format(printf, 1, 2)));

bool report_connection_violated();  // a violation in the current connection
bool report_any_violation();        // a violation since the simulator started

}  // namespace sim
