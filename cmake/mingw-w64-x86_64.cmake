# Cross-compiles wrenlo for 64-bit Windows with Debian's mingw-w64 tools
# (package g++-mingw-w64-x86-64):
#
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The executables are linked statically, so they need no DLL beyond the ones
# every Windows system has.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(WRENLO_MINGW_PREFIX x86_64-w64-mingw32)
# The win32 thread model: nothing here needs std::thread, and it keeps the
# winpthreads library out of the link.
find_program(WRENLO_MINGW_CXX NAMES ${WRENLO_MINGW_PREFIX}-g++-win32 ${WRENLO_MINGW_PREFIX}-g++ REQUIRED)
find_program(WRENLO_MINGW_CC NAMES ${WRENLO_MINGW_PREFIX}-gcc-win32 ${WRENLO_MINGW_PREFIX}-gcc)
find_program(WRENLO_MINGW_WINDRES NAMES ${WRENLO_MINGW_PREFIX}-windres)
set(CMAKE_CXX_COMPILER ${WRENLO_MINGW_CXX})
if(WRENLO_MINGW_CC)
  set(CMAKE_C_COMPILER ${WRENLO_MINGW_CC})
endif()
if(WRENLO_MINGW_WINDRES)
  set(CMAKE_RC_COMPILER ${WRENLO_MINGW_WINDRES})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${WRENLO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# The system libraries every program links: CMake's usual list plus SetupAPI,
# which the cable backend uses to find the cable's device interface.
set(CMAKE_CXX_STANDARD_LIBRARIES
    "-lsetupapi -lkernel32 -luser32 -lgdi32 -lwinspool -lshell32 -lole32 -loleaut32 -luuid -lcomdlg32 -ladvapi32"
    CACHE STRING "Libraries linked into every C++ program")

# The tests run on the build machine, not under this toolchain.
set(WRENLO_TESTS OFF CACHE BOOL "Build the test suite" FORCE)
