# The packages, made by CPack from the install of cmake/wrenlo-install.cmake:
# a .deb on Linux, a .zip of the Windows (mingw-w64) build. scripts/package.sh
# builds both:
#
#   cmake -S . -B build/package -DCMAKE_INSTALL_PREFIX=/usr && cmake --build build/package
#   cpack --config build/package/CPackConfig.cmake
set(WRENLO_PACKAGE_MAINTAINER "wrenlo maintainers <maintainers@wrenlo.example>"
    CACHE STRING "The Maintainer field of the .deb")

set(CPACK_PACKAGE_NAME wrenlo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the wrenlo developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "drive the Tarrow USB cable to a Game Boy Advance")
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)
# Every directory the package makes is 0755, whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME wrenlo-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  include(CPack)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${WRENLO_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION [[wrenlo boots a Game Boy Advance through the Tarrow USB cable, uploads a
program and serves it as its console and file host; it stamps the PC's
clock into a clock-setting program; and through a loader it reads, writes,
appends to and erases a flash cartridge's ROM and backs up and restores its
save memory, with the CRC32 and SHA-1 of every dump.

wrenlo-sim simulates the cable, the handheld and the cartridge, so the tool
can be tried without hardware.]])

# The Debian changelog and copyright file, in the documentation folder.
# The changelog must have an entry for the version being packaged.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^wrenlo \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog begins with \"${changelog_top}\", not with an entry for "
                      "wrenlo ${PROJECT_VERSION} (the version in project()): add one")
endif()
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/debian/changelog ${CMAKE_BINARY_DIR}/debian/changelog
  COMMAND ${WRENLO_GZIP} -9 -n -f ${CMAKE_BINARY_DIR}/debian/changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
  VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/debian/changelog.gz packaging/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The maintainer scripts exist only when the package holds the udev rule.
if(WRENLO_UDEV_RULE_INSTALLED)
  foreach(script IN ITEMS postinst postrm)
    configure_file(packaging/debian/${script}.in ${CMAKE_BINARY_DIR}/debian/${script} @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/${script})
  endforeach()
endif()

include(CPack)
