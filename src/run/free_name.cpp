/*
 * Tries numbered names in order: a number whose partner path is occupied is passed over, otherwise
 * the caller's move decides, and only its EEXIST leads on to the next number.
 */
#include "run/free_name.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {

// Beyond this many names taken something else is wrong.
constexpr int MOST_NAMES = 10000;

// snprintf returns the length it wanted without the terminator, so a length equal to `room` is
// already cut short.
bool written_within(int length, std::size_t room) { return length >= 0 && static_cast<std::size_t>(length) < room; }

bool partner_taken(const FreeName& name, int n) {
  if (name.partner_extension == nullptr) return false;
  FreeName partner = name;
  partner.extension = name.partner_extension;
  char path[4096];
  if (!free_name_candidate(partner, n, path, sizeof path)) return false;
  char resolved[4096];
  // Anything but absent counts as taken, so a dangling link also rules the number out.
  return inspect_output_target(path, resolved, sizeof resolved) != OutputTarget::absent;
}

}  // namespace

void free_name_stem(const FreeName& name, int n, char* stem, std::size_t room) {
  if (n == 1) {
    std::snprintf(stem, room, "%s", name.stem);
  } else {
    std::snprintf(stem, room, "%s (%d)", name.stem, n);
  }
}

bool free_name_candidate(const FreeName& name, int n, char* path, std::size_t room) {
  char stem[1024];
  free_name_stem(name, n, stem, sizeof stem);
  return written_within(std::snprintf(path, room, "%s%s%s", name.folder, stem, name.extension), room);
}

int move_to_free_name(const char* temp_name, const FreeName& name, bool (*move)(const char* from, const char* to),
                      char* chosen, std::size_t room) {
  for (int n = 1; n <= MOST_NAMES; ++n) {
    if (!free_name_candidate(name, n, chosen, room)) {
      errno = ENAMETOOLONG;
      return 0;
    }
    if (partner_taken(name, n)) continue;
    if (move(temp_name, chosen)) return n;
    if (errno != EEXIST) return 0;
  }
  // Numbers skipped for their partner never reach `move`, so errno may be stale here and is set
  // outright.
  errno = EEXIST;
  return 0;
}
