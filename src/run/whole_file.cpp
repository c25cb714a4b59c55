#include "run/whole_file.h"

#include <cerrno>
#include <cstdio>

#include "platform/platform.h"

namespace {

bool write_all(std::FILE* file, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0 &&
         std::ferror(file) == 0;
}

}  // namespace

bool write_whole_file(const char* path, const std::string& text, bool in_place) {
  if (in_place) {
    std::FILE* file = open_file(path, "wb");
    if (file == nullptr) return false;
    const bool written = write_all(file, text);
    int error = errno;
    const bool closed = std::fclose(file) == 0;
    if (written && !closed) error = errno;
    errno = error;
    return written && closed;
  }
  char temp[4096];
  std::FILE* file = create_temp_beside(path, temp, sizeof temp);
  if (file == nullptr) return false;
  bool done = write_all(file, text) && sync_file(file);
  int error = errno;
  done = std::fclose(file) == 0 && done;
  if (done && replace_with_temp(temp, path)) return true;
  if (!done) errno = error;
  error = errno;
  remove_file_quietly(temp);
  errno = error;
  return false;
}

