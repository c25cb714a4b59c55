// Names are bytes here: the command line, the settings and the file calls
// take them as they are, and the C library's words are the system's. The
// standard descriptors are made sure of here too, before any name is used.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

void set_binary_output(std::FILE*) {}
void keep_standard_descriptors_taken() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free number: this one.
    const int taken = open("/dev/null", O_RDONLY);
    if (taken != fd && taken >= 0) close(taken);
  }
}

int standard_output_write_error() { return write(STDOUT_FILENO, "", 0) < 0 ? errno : 0; }
bool output_reader_gone(int error) { return error == EPIPE; }

bool write_untranslated(std::FILE* stream, const void* bytes, std::size_t size) {
  const bool written = std::fwrite(bytes, 1, size, stream) == size;
  return std::fflush(stream) == 0 && written;
}

bool take_command_line_as_typed(int*, char***) { return true; }
const char* environment_setting(const char* name) { return std::getenv(name); }
std::FILE* open_file(const char* name, const char* mode) { return std::fopen(name, mode); }
bool is_open_directory(std::FILE* file) {
  struct stat info {};
  return fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode);
}
const char* system_reason(int error_number) { return std::strerror(error_number); }
