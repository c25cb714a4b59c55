// Names between the tool (UTF-8) and the Windows file calls (UTF-16), and
// the reasons the system gives when a call fails.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

// The UTF-8 name as UTF-16, exactly; false (with the system's error for a
// name that is not valid UTF-8 recorded) when it has no such form.
bool wide_from_utf8(const char* text, std::wstring* wide);

// UTF-16 as UTF-8; false when it holds a lone surrogate.
bool utf8_from_wide(const wchar_t* wide, std::string* text);

// The form of a name to hand to the wide file calls: long absolute names
// get the "\\?\" prefix, so the 260-character limit does not apply; short
// ones, relative ones and device names ("NUL") are left as they are. False,
// with the error recorded, when the name cannot be converted.
bool file_call_name(const char* name, std::wstring* wide);

// Records the system's error of the call that just failed (GetLastError()
// when 0 is passed) and sets errno to the nearest C library error, so
// callers that keep errno find the system's words through system_reason().
void record_system_error(DWORD error = 0);

// A C stream on a handle the wide calls opened (flags: _O_RDONLY and the
// like; binary is added); closes the handle when it cannot make one.
std::FILE* stream_on(HANDLE file, int flags, const char* mode);

// A read-write C stream on `name`, opened as CreateFileW's DISPOSITION and
// ATTRIBUTES say (others may read it meanwhile); null with the error
// recorded.
std::FILE* read_write_stream(const char* name, DWORD disposition, DWORD attributes, const char* mode);
