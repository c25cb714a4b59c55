# The libraries every build of wrenlo links: libgcrypt (CRC32 and SHA-1 of
# the data), nlohmann-json (the --json report, header only) and, where the
# build finds it, expat (the dump database of --dat; XmlLite on Windows).
# Shared by the tool's
# build and the fuzz build:
#
#   include(${PROJECT_SOURCE_DIR}/cmake/wrenlo-libraries.cmake)
#   wrenlo_use_libraries(target)        # links and defines what the target needs
#
# Sets WRENLO_HAVE_EXPAT and WRENLO_DUMP_DATABASE_SOURCES. A cross build for
# Windows finds the static mingw-w64 libgcrypt and libgpg-error (Debian's
# libgcrypt-mingw-w64-dev); Debian has no expat for mingw-w64, so that build
# reads the database with XmlLite.
find_package(PkgConfig QUIET)

if(WIN32)
  find_library(WRENLO_GCRYPT_LIBRARY NAMES libgcrypt.a gcrypt REQUIRED)
  find_library(WRENLO_GPG_ERROR_LIBRARY NAMES libgpg-error.a gpg-error REQUIRED)
  find_path(WRENLO_GCRYPT_INCLUDE gcrypt.h REQUIRED)
  add_library(wrenlo_gcrypt INTERFACE)
  target_include_directories(wrenlo_gcrypt INTERFACE ${WRENLO_GCRYPT_INCLUDE})
  target_link_libraries(wrenlo_gcrypt INTERFACE ${WRENLO_GCRYPT_LIBRARY} ${WRENLO_GPG_ERROR_LIBRARY} ws2_32)
else()
  pkg_check_modules(WRENLO_GCRYPT_PC IMPORTED_TARGET libgcrypt)
  add_library(wrenlo_gcrypt INTERFACE)
  if(WRENLO_GCRYPT_PC_FOUND)
    target_link_libraries(wrenlo_gcrypt INTERFACE PkgConfig::WRENLO_GCRYPT_PC)
  else()
    # Older libgcrypt packages have only libgcrypt-config.
    find_program(WRENLO_LIBGCRYPT_CONFIG libgcrypt-config REQUIRED)
    execute_process(COMMAND ${WRENLO_LIBGCRYPT_CONFIG} --libs OUTPUT_VARIABLE gcrypt_libs OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${WRENLO_LIBGCRYPT_CONFIG} --cflags OUTPUT_VARIABLE gcrypt_cflags OUTPUT_STRIP_TRAILING_WHITESPACE)
    separate_arguments(gcrypt_libs)
    separate_arguments(gcrypt_cflags)
    target_compile_options(wrenlo_gcrypt INTERFACE ${gcrypt_cflags})
    target_link_libraries(wrenlo_gcrypt INTERFACE ${gcrypt_libs})
  endif()
endif()

# nlohmann-json is header only and has no mingw-w64 package of its own: the
# cross build reaches the same headers through a folder that holds only
# them (adding /usr/include itself would hide mingw-w64's C library).
find_path(WRENLO_NLOHMANN_INCLUDE nlohmann/json.hpp PATHS /usr/include /usr/local/include NO_CMAKE_FIND_ROOT_PATH
          REQUIRED)
set(WRENLO_NLOHMANN_ONLY ${CMAKE_BINARY_DIR}/nlohmann-json-include)
file(MAKE_DIRECTORY ${WRENLO_NLOHMANN_ONLY})
file(CREATE_LINK ${WRENLO_NLOHMANN_INCLUDE}/nlohmann ${WRENLO_NLOHMANN_ONLY}/nlohmann SYMBOLIC)
add_library(wrenlo_nlohmann_json INTERFACE)
target_include_directories(wrenlo_nlohmann_json SYSTEM INTERFACE ${WRENLO_NLOHMANN_ONLY})

# The dump database's XML reader: Windows' own XmlLite on Windows (loaded
# from xmllite.dll when a database is read: mingw-w64 has its header but no
# import library), expat elsewhere where it is found, else none (no --dat).
# WRENLO_DUMP_DATABASE_SOURCES: the database's sources for that reader.
set(WRENLO_HAVE_EXPAT OFF)
set(WRENLO_DUMP_DATABASE_READER none)
if(WIN32)
  set(WRENLO_DUMP_DATABASE_READER xmllite)
else()
  pkg_check_modules(WRENLO_EXPAT_PC QUIET IMPORTED_TARGET expat)
  if(WRENLO_EXPAT_PC_FOUND)
    set(WRENLO_HAVE_EXPAT ON)
    set(WRENLO_DUMP_DATABASE_READER expat)
  endif()
endif()
set(WRENLO_DATABASE_SRC ${CMAKE_CURRENT_LIST_DIR}/../src/cart/database)
if(WRENLO_DUMP_DATABASE_READER STREQUAL "none")
  set(WRENLO_DUMP_DATABASE_SOURCES ${WRENLO_DATABASE_SRC}/dump_database_unavailable.cpp)
else()
  set(WRENLO_DUMP_DATABASE_SOURCES ${WRENLO_DATABASE_SRC}/dump_database.cpp ${WRENLO_DATABASE_SRC}/dump_index.cpp
                                   ${WRENLO_DATABASE_SRC}/dump_entries_${WRENLO_DUMP_DATABASE_READER}.cpp)
endif()

function(wrenlo_use_libraries target)
  target_link_libraries(${target} PRIVATE wrenlo_gcrypt wrenlo_nlohmann_json)
  if(WRENLO_HAVE_EXPAT)
    target_link_libraries(${target} PRIVATE PkgConfig::WRENLO_EXPAT_PC)
    target_compile_definitions(${target} PRIVATE WRENLO_HAVE_EXPAT=1)
  endif()
  if(NOT WRENLO_DUMP_DATABASE_READER STREQUAL "none")
    target_compile_definitions(${target} PRIVATE WRENLO_HAVE_DUMP_DATABASE=1)
  endif()
endfunction()
