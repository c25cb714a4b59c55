/*
 * Storage for the image buffer, aligned to four bytes, zeroed at start.
 */
#include "cli/image_buffer.h"

alignas(4) std::uint8_t image_buffer[IMAGE_BUFFER_SIZE];
