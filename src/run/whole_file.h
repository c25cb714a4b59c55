// A report file written whole, however the run ends: under a temporary
// name beside it, synced, then renamed over it in one step, so a reader
// never sees half a report and a failure leaves the previous one.
#pragma once

#include <cstddef>
#include <string>

#include "run/free_name.h"

// Writes `text` as the file `path`: in place with `in_place` (a FIFO or a
// device, which cannot be renamed over), otherwise as above. Returns false
// with errno set; the temporary file is then gone.
bool write_whole_file(const char* path, const std::string& text, bool in_place);

// Writes `text` as a new file under the first free name of `name`
// (run/free_name.h): never over a file, also one made meanwhile. Returns
// false with errno set; `chosen` receives the path written.
bool write_whole_new_file(const FreeName& name, const std::string& text, char* chosen, std::size_t room);
