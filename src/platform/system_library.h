// A function of a library of the system's own folder, taken when it is
// first needed rather than linked (a library mingw-w64 gives no import
// library for). Windows builds only: nothing else calls it.
#pragma once

// `function` of the library `library` ("xmllite.dll") from the system
// folder, never from beside the program or the working directory; nullptr
// when the library or the function is not there. The library stays loaded.
void* system_library_function(const wchar_t* library, const char* function);
