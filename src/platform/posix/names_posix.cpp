// Names are bytes here: the command line, the settings and the file calls
// take them as they are, and the C library's words are the system's.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

void set_binary_output(std::FILE*) {}
bool take_command_line_as_typed(int*, char***) { return true; }
const char* environment_setting(const char* name) { return std::getenv(name); }
std::FILE* open_file(const char* name, const char* mode) { return std::fopen(name, mode); }
const char* system_reason(int error_number) { return std::strerror(error_number); }
