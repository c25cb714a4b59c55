// Text that comes from outside the tool (file names, the names in a dump
// database, the fields of a ROM header) as a message may show it: it must
// not move the cursor, ring the bell, end the line or turn the text around
// it backwards on the user's terminal.
#pragma once

#include <cstddef>

// Copies `size` bytes into `text` (room for `room` bytes, at least 1, with
// the terminating zero) and returns the length written. Valid UTF-8 is kept
// as it is, except that the control characters (U+0000-U+001F, U+007F and
// the C1 range U+0080-U+009F) and the bidirectional overrides and isolates
// (U+202A-U+202E, U+2066-U+2069) are written as \xNN, one per byte of their
// encoding; a byte that is not part of valid UTF-8 is written as \xNN too.
// `quoted`: '"' and '\' as well, for text shown between quotes. Stops at
// the last character that fits whole; 4 * size + 1 bytes always suffice.
std::size_t escape_outside_text(const char* bytes, std::size_t size, bool quoted, char* text, std::size_t room);

// A file name for a message, escaped as above ('\' and '"' kept: they are
// part of names). The text lives in one of four rotating buffers, so a
// message may show up to four names at once; names longer than 4 KiB are
// cut.
const char* shown_file_name(const char* name);
