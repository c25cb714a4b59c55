// Whether a file lies beneath the --root directory, decided on the final
// paths the system gives for both (GetFinalPathNameByHandleW): every
// symbolic link, directory junction and mount point on the way is already
// resolved in them, so a link inside the directory that leads out shows as
// a path outside it.
#pragma once

#include <windows.h>

#include <string>

// `path` lies beneath `root` (both final paths, "\\?\C:\box" or
// "\\?\UNC\server\share\box" forms): the same letters up to the end of the
// root, case aside as the file system sets it aside, then a separator and
// at least one more part. The root itself is not beneath itself.
bool final_path_within(const std::wstring& root, const std::wstring& path);

// The final path of an open handle; false (the error recorded) when the
// system cannot give one, as for a volume without a drive letter.
bool final_path_of(HANDLE handle, std::wstring* path);
