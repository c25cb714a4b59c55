# libgcrypt, for the CRC32 of the trace's long transfers. Defines the
# interface target wrenlo_gcrypt:
#
#   include(${PROJECT_SOURCE_DIR}/cmake/wrenlo-gcrypt.cmake)
#   target_link_libraries(target PRIVATE wrenlo_gcrypt)
#
# A cross build for Windows links the static mingw-w64 libgcrypt and
# libgpg-error (Debian's libgcrypt-mingw-w64-dev); every other build finds it
# with pkg-config.
if(TARGET wrenlo_gcrypt)
  return()
endif()

add_library(wrenlo_gcrypt INTERFACE)
if(WIN32)
  find_library(WRENLO_GCRYPT_LIBRARY NAMES libgcrypt.a gcrypt REQUIRED)
  find_library(WRENLO_GPG_ERROR_LIBRARY NAMES libgpg-error.a gpg-error REQUIRED)
  find_path(WRENLO_GCRYPT_INCLUDE gcrypt.h REQUIRED)
  target_include_directories(wrenlo_gcrypt INTERFACE ${WRENLO_GCRYPT_INCLUDE})
  target_link_libraries(wrenlo_gcrypt INTERFACE ${WRENLO_GCRYPT_LIBRARY} ${WRENLO_GPG_ERROR_LIBRARY} ws2_32)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(WRENLO_GCRYPT_PC REQUIRED IMPORTED_TARGET libgcrypt)
  target_link_libraries(wrenlo_gcrypt INTERFACE PkgConfig::WRENLO_GCRYPT_PC)
endif()
