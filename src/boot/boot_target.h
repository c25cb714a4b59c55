// Start-up of every run: connect, boot the handheld unless the loader is
// resident, and upload the image.
#pragma once

#include <cstdint>

constexpr unsigned UPLOAD_LENGTH_PAUSE_MS = 50;
constexpr unsigned UPLOAD_SETTLE_PAUSE_MS = 100;
constexpr unsigned READY_POLL_PAUSE_MS = 100;

// Ends the run when interrupted while it waits for the handheld; after
// about two seconds of that wait it says HANDHELD_WAIT_MESSAGE once.
void boot_target();
extern const char* const HANDHELD_WAIT_MESSAGE;

// Whether the loader is resident (REG_LOADER holds LOADER_MARK).
bool loader_resident();

// Sends the length word and the first `length` bytes of the image buffer.
void upload_image(std::int32_t length);
