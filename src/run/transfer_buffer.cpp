/*
 * Defines the one staging buffer, whose size the header fixes.
 */
#include "run/transfer_buffer.h"

alignas(4) std::uint8_t transfer_buffer[TRANSFER_BUFFER_SIZE];
