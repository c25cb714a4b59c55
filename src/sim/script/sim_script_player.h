// The target script played: a user program on the handheld making the
// script's requests of the host through the host service protocol, word by
// word as the host fetches and answers them, and the results file in which
// the simulator records every reply the host gave. docs/simulator.md
// describes the results file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

// Loads the script the simulator plays (an empty script when path is empty)
// and opens the results file (none when path is empty).
bool script_load(const std::string& path, std::string* error);
bool script_open_results(const std::string& path, std::string* error);
void script_close_results();

// One tool run: the script starts afresh in every run that reaches it.
void script_connection_begin(std::uint64_t connection);
void script_connection_end();
void script_start();
bool script_started();
// A REG_STATUS poll: true when a request is ready (bit 2 clear).
bool script_poll();
bool script_in_request();
// After `end close`: the simulator closes the connection at the next frame.
bool script_close_pending();

bool script_read_header(std::uint32_t words);   // false after a violation
bool script_write_header(std::uint32_t words);
bool script_write_data(const std::uint8_t* data, std::uint32_t length);
void script_describe_expected(char* out, std::size_t size);

}  // namespace sim
