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

// The text in a new temporary file beside `path`, synced and closed; its
// name in `temp`. False with errno set, and no temporary file.
bool write_temp_beside(const char* path, const std::string& text, char* temp, std::size_t room) {
  std::FILE* file = create_temp_beside(path, temp, room);
  if (file == nullptr) return false;
  bool done = write_all(file, text) && sync_file(file);
  int error = errno;
  done = std::fclose(file) == 0 && done;
  if (done) return true;
  remove_file_quietly(temp);
  errno = error;
  return false;
}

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
  if (!write_temp_beside(path, text, temp, sizeof temp)) return false;
  if (replace_with_temp(temp, path)) return true;
  const int error = errno;
  remove_file_quietly(temp);
  errno = error;
  return false;
}

bool write_whole_new_file(const FreeName& name, const std::string& text, char* chosen, std::size_t room) {
  if (!free_name_candidate(name, 1, chosen, room)) {
    errno = ENAMETOOLONG;
    return false;
  }
  char temp[4096];
  if (!write_temp_beside(chosen, text, temp, sizeof temp)) return false;
  if (move_to_free_name(temp, name, place_new_file, chosen, room) != 0) return true;
  const int error = errno;
  remove_file_quietly(temp);
  errno = error;
  return false;
}

