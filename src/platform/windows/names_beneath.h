// The names a program run with --root may open on Windows: relative ones
// that stay beneath the directory. Decided on the name alone, as Windows
// itself resolves "." and ".." in a path by its text.
#pragma once

#include "platform/platform.h"

// Why `name` (with "\" or "/" between its parts) would not name a file
// beneath the directory; none when it does.
HostOpenRefusal windows_name_refusal(const char* name);
