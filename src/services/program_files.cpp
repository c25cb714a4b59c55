/*
 * Keeps the table of descriptors the running program holds and decides what it may do with a given
 * number. program_may accepts a use when the number is in the table or the console rules allow it,
 * and otherwise tells the first refusal. The table and the refusal flag belong to one run, so
 * forget_program_files has to come before that run's first request.
 */
#include "services/program_files.h"

#include "platform/platform.h"
#include "run/messages.h"

namespace {

// Only the first owned_count entries are live, in no fixed order.
int owned[MAX_PROGRAM_FILES];
int owned_count = 0;
bool refusal_told = false;

constexpr int CONSOLE_INPUT = 0;
constexpr int CONSOLE_OUTPUT = 1;
constexpr int CONSOLE_ERRORS = 2;

const char* verb(DescriptorUse use) {
  switch (use) {
    case DescriptorUse::read: return "read";
    case DescriptorUse::write: return "write";
    case DescriptorUse::seek: return "seek";
    case DescriptorUse::close: return "close";
  }
  return "use";
}

bool console_allows(DescriptorUse use, int fd) {
  if (use == DescriptorUse::read) return fd == CONSOLE_INPUT;
  if (use == DescriptorUse::write) return fd == CONSOLE_OUTPUT || fd == CONSOLE_ERRORS;
  return false;
}

}  // namespace

void forget_program_files() {
  owned_count = 0;
  refusal_told = false;
}

bool remember_program_file(int fd) {
  if (owned_count == MAX_PROGRAM_FILES) return false;
  owned[owned_count++] = fd;
  return true;
}

bool is_program_file(int fd) {
  for (int i = 0; i < owned_count; ++i) {
    if (owned[i] == fd) return true;
  }
  return false;
}

void close_program_file(int fd) {
  for (int i = 0; i < owned_count; ++i) {
    if (owned[i] != fd) continue;
    host_close(fd);
    // The last entry fills the gap: closing 5 in {5, 7, 9} leaves {9, 7}.
    owned[i] = owned[--owned_count];
    return;
  }
}

void close_program_files() {
  while (owned_count > 0) host_close(owned[--owned_count]);
}

bool program_may(DescriptorUse use, int fd) {
  if (is_program_file(fd) || console_allows(use, fd)) return true;
  if (!refusal_told) {
    refusal_told = true;
    if (use == DescriptorUse::close && fd >= CONSOLE_INPUT && fd <= CONSOLE_ERRORS) {
      explain("refused the program's close of descriptor %d: 0, 1 and 2 stay open (later refusals are not shown)", fd);
    } else {
      explain("refused the program's %s on descriptor %d, which it did not open (later refusals are not shown)",
              verb(use), fd);
    }
  }
  return false;
}
