// The link layer: every exchange with the cable and, through it, with the
// program on the handheld. Each message is built in one place here, with its
// fields labelled; callers never assemble bytes for the command pipe.
//
// None of these operations returns a status: a pipe transfer that fails or
// moves fewer bytes than asked ends the run through link_failed().
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/cable_registers.h"
#include "link/link_messages.h"

// Connects once per run: finds the cable and opens and prepares pipes 0, 2
// and 1. Ends the run with the cable-not-found message when there is none.
void connect_cable();

// For tests that run several connections in one process.
void reset_cable_connection();

extern const char* const CABLE_NOT_FOUND_MESSAGE;



// The seven link operations.
void send_word(std::uint32_t value);
std::uint32_t receive_word();
void send_words(const void* buffer, std::uint32_t count);
void receive_words(void* buffer, std::uint32_t count);
std::uint32_t read_register(std::uint8_t index);
void write_register(std::uint8_t index, std::uint32_t value);
void loader_command(std::uint32_t code, std::uint32_t argument1, std::uint32_t argument2, std::uint32_t argument3,
                    void* result, std::uint32_t result_words);

// The two message forms callers may write themselves.
void send_transfer_header(LinkOpcode op, std::uint32_t count);
void send_long_read_request(std::uint32_t count);

// Raw data phases, for callers that split a message from its data (the
// upload's pause, the long read, the boot's drain of stale words).
void write_out_pipe(const void* buffer, std::size_t bytes);
void read_in_pipe(void* buffer, std::size_t bytes);

// Ends the run: one message on standard output, status -1.
[[noreturn]] void link_failed();

extern const char* const LINK_FAILURE_MESSAGE;
