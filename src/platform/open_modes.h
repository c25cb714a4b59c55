// A program's open mode as the C library's open flags. POSIX and the
// Windows C runtime name the same flags but give them different values, so
// each platform passes its own bits and the mapping is written once.
#pragma once

#include <cstdio>

#include "platform/platform.h"

struct OpenFlagBits {
  int read_only;
  int write_only;
  int read_write;
  int append;
  int create;
  int truncate;
};

// Reading, writing or both; then append, create and truncate as asked.
constexpr int open_flags_for(HostOpenMode mode, const OpenFlagBits& bits) {
  int flags = bits.read_write;
  if (mode.read && !mode.write) flags = bits.read_only;
  if (mode.write && !mode.read) flags = bits.write_only;
  if (mode.append) flags |= bits.append;
  if (mode.create) flags |= bits.create;
  if (mode.truncate) flags |= bits.truncate;
  return flags;
}

// A program's seek origin (0 from the start, 1 from the current position,
// 2 from the end) as the C library's whence; -1 for any other.
constexpr int seek_whence_for(int origin) {
  switch (origin) {
    case 0: return SEEK_SET;
    case 1: return SEEK_CUR;
    case 2: return SEEK_END;
    default: return -1;
  }
}
