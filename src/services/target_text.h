// The 256-byte area that holds what the target sends as text: the text of
// HOST_PRINT and the file name of HOST_OPEN.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t TEXT_BUFFER_SIZE = 256;

// Takes all `count` announced words from the link, keeping the first 256
// bytes. Returns the length of the text: up to its first zero byte, within
// the bytes announced and the 256 kept. *ended (when given) tells whether
// that zero byte was there, so the text is whole.
std::size_t receive_text(std::uint32_t count, bool* ended = nullptr);

// The kept text; valid for the length receive_text returned.
const char* text_buffer_contents();
