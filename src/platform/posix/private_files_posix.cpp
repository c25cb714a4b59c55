#include "platform/private_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

std::string not_private_because(const char* path, bool directory) {
  struct stat info {};
  // The directory may be reached through a link (a home on another disk);
  // a file in it is looked at itself, so a link planted there is refused.
  if ((directory ? stat(path, &info) : lstat(path, &info)) != 0) return "";
  char why[128];
  if (!directory && S_ISLNK(info.st_mode)) return "a symbolic link";
  if (info.st_uid != geteuid()) {
    std::snprintf(why, sizeof why, "owned by user %u, not by you (user %u)", static_cast<unsigned>(info.st_uid),
                  static_cast<unsigned>(geteuid()));
    return why;
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    std::snprintf(why, sizeof why, "writable by others than its owner (mode 0%03o)",
                  static_cast<unsigned>(info.st_mode & 0777));
    return why;
  }
  return "";
}
