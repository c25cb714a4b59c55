// Opening a name strictly beneath a directory, for the files of a program
// run with --root. The kernel does it where it can (openat2 with
// RESOLVE_BENEATH); elsewhere a walk does the same one component at a time.
#pragma once

#include <sys/types.h>

#include "platform/platform.h"

// Opens `name` beneath the directory `root_fd` with open(2)'s `flags` and
// `mode`. A name that would leave the directory (absolute, ".." above it, a
// symbolic link that points out) gives -1 with errno EXDEV and *refusal
// saying why; any other failure gives -1 with the system's errno and
// *refusal none. Symbolic links that stay beneath the directory are followed.
int open_beneath(int root_fd, const char* name, int flags, mode_t mode, HostOpenRefusal* refusal);

// The walk alone, as used where the kernel has no openat2; separate so it
// can be tested on a kernel that has it.
int open_beneath_by_walk(int root_fd, const char* name, int flags, mode_t mode, HostOpenRefusal* refusal);
