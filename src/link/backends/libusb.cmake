# The USB backend of a POSIX build: libusb-1.0, found with pkg-config, when
# the build finds it; else a backend that reports the cable as not found and
# says why. The parts of the libusb backend that need no library (the
# WRENLO_USB setting, the pipe map, the transfer steps) are built either way,
# so their tests run everywhere.
option(WRENLO_LIBUSB "Reach the cable through libusb-1.0 when it is installed" ON)

target_sources(wrenlo_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/libusb/usb_documents.cpp
  ${CMAKE_CURRENT_LIST_DIR}/libusb/usb_setting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/libusb/usb_pipes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/libusb/usb_doctor.cpp)

set(WRENLO_HAVE_LIBUSB OFF)
if(WRENLO_LIBUSB)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(WRENLO_LIBUSB_PC QUIET IMPORTED_TARGET libusb-1.0)
    if(WRENLO_LIBUSB_PC_FOUND)
      set(WRENLO_HAVE_LIBUSB ON)
    endif()
  endif()
endif()

if(WRENLO_HAVE_LIBUSB)
  message(STATUS "wrenlo: USB cable through libusb-1.0 ${WRENLO_LIBUSB_PC_VERSION}")
  target_sources(wrenlo_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/libusb/usb_backend_libusb.cpp)
  # A static library passes the link dependency on to whatever links it.
  target_link_libraries(wrenlo_core PRIVATE PkgConfig::WRENLO_LIBUSB_PC)
  # --version names the libusb it runs with.
  target_compile_definitions(wrenlo_core PRIVATE WRENLO_HAVE_LIBUSB=1)
else()
  message(STATUS "wrenlo: libusb-1.0 not used; only the virtual cable (WRENLO_CABLE) will work")
  target_sources(wrenlo_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/usb_unavailable/usb_backend_unavailable.cpp)
endif()

# Where the messages point: the documentation and the udev rule as `cmake
# --install` and the package place them under the prefix, the source tree's
# for a program run from this build tree; and the cable's IDs of a build
# made for one cable (WRENLO_UDEV_IDS, checked where the rule is made).
include(GNUInstallDirs)
set(usb_documents_definitions
  "WRENLO_INSTALLED_DOC_DIR=\"${CMAKE_INSTALL_FULL_DOCDIR}\""
  "WRENLO_TREE_SOURCE_DIR=\"${PROJECT_SOURCE_DIR}\""
  "WRENLO_TREE_BUILD_DIR=\"${PROJECT_BINARY_DIR}\"")
if(NOT "${WRENLO_UDEV_IDS}" STREQUAL "")
  string(TOLOWER "${WRENLO_UDEV_IDS}" usb_ids)
  # The rule's folder under the prefix: WRENLO_UDEV_RULES_DIR as cmake/wrenlo-install.cmake takes it.
  set(usb_rules_dir "${WRENLO_UDEV_RULES_DIR}")
  if(usb_rules_dir STREQUAL "")
    set(usb_rules_dir "lib/udev/rules.d")
  endif()
  list(APPEND usb_documents_definitions "WRENLO_BUILT_IN_USB_IDS=\"${usb_ids}\""
       "WRENLO_INSTALLED_RULE=\"${CMAKE_INSTALL_PREFIX}/${usb_rules_dir}/70-wrenlo.rules\"")
endif()
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/libusb/usb_documents.cpp PROPERTIES
  COMPILE_DEFINITIONS "${usb_documents_definitions}")
