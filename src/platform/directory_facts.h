// Looking at a directory without changing it, for `wrenlo doctor`: whether
// it is there, whether this user could create files in it, and the names it
// holds. One implementation per platform, beside the others.
#pragma once

// 0 when `path` is a directory in which this user may create files;
// otherwise the errno that says why not (ENOENT: it is not there, ENOTDIR:
// it is something else). Nothing is left behind (on Windows, whose access
// lists only an attempt reads for certain, a probe file that is gone again
// when its handle closes).
int directory_write_problem(const char* path);

// Calls `each` with every name in the directory but "." and "..", in no
// particular order. False, with errno set, when it cannot be read.
bool list_directory(const char* path, void (*each)(const char* name, void* context), void* context);
