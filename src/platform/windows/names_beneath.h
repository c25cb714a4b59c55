// The names a program run with --root may open on Windows: relative ones
// that stay beneath the directory. Decided on the name alone, as Windows
// itself resolves "." and ".." in a path by its text.
#pragma once

#include "platform/platform.h"

// Why `name` (with "\" or "/" between its parts) would not name a file
// beneath the directory; none when it does.
HostOpenRefusal windows_name_refusal(const char* name);

// CON, PRN, AUX, NUL, COM0-9, LPT0-9 (and COM, LPT with a superscript
// digit), CONIN$, CONOUT$, with or without an extension: one part of a
// name (`length` bytes) that Windows takes for a device in every folder.
bool is_windows_device_name(const char* part, std::size_t length);
