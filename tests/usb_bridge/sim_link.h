// The bridge's side of vcable/1: one connection to wrenlo-sim standing for
// one opened cable. Each call is one frame and, for W and R, its answer.
#pragma once

#include <cstddef>
#include <cstdint>

// Connects to the simulator's Unix-domain socket. False when it cannot.
bool sim_connect(const char* socket_path);
bool sim_connected();
// Closes the connection (the simulator sees the host hang up). Safe to call
// from another thread while a call waits for an answer: that call fails.
void sim_hang_up();

// O then P for one pipe, as the tool's own virtual cable sends them.
bool sim_open_and_prepare(std::uint8_t pipe, std::uint32_t code);
// W: returns the bytes the simulator took, or -1 when the connection ended.
std::int64_t sim_write(std::uint8_t pipe, const std::uint8_t* data, std::uint32_t length);
// R: returns the bytes delivered into data, or -1 when the connection ended.
std::int64_t sim_read(std::uint8_t pipe, std::uint8_t* data, std::uint32_t length);
