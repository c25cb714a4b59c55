// Whether a folder or file of the state directory is this user's own, as
// ssh asks of ~/.ssh: what another user owns or may change could have been
// put there to be taken for the tool's own (a recovery file that a run
// writes to the cartridge, a save copy counted as kept). One
// implementation per platform, beside the others.
#pragma once

#include <string>

// Empty when `path` is this user's alone, or is not there; otherwise why
// not, as words to show the user:
//  POSIX: "owned by user 1001, not by you (user 0)", "writable by others
//  than its owner (mode 0777)", "a symbolic link" (a file only: the
//  directory may be reached through one).
//  Windows: "owned by S-1-5-7, not by you, S-1-5-21-...": the owner of the
//  folder or file against this process's user (who else may write is the
//  access list's, not looked at); where the system reports no owner (a file
//  system without access lists) nothing can be said and it counts as the
//  user's own.
std::string not_private_because(const char* path, bool directory);
