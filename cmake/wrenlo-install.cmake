# What `cmake --install` puts where, and the files made for it: the manual
# pages (help2man over each program's --help), the bash completion, the udev
# rule and the documentation. The packages (cmake/wrenlo-package.cmake) are
# made from the same install.
#
#   -DWRENLO_UDEV_IDS=vvvv:pppp   install the udev rule for the cable with these
#                                 IDs in lib/udev/rules.d; empty (the default):
#                                 the template goes to the documentation
#   -DWRENLO_MAN_PAGES=OFF        build and install no manual pages (needs help2man)
include(GNUInstallDirs)

set(WRENLO_UDEV_IDS "" CACHE STRING "The cable's USB IDs vvvv:pppp for the installed udev rule; empty: install the template as documentation")
set(WRENLO_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "Where the udev rule goes, under the install prefix")

if(WIN32)
  # The Windows zip is flat: the program, the README and docs/ side by side.
  set(WRENLO_INSTALL_BINDIR .)
  set(WRENLO_INSTALL_DOCDIR .)
else()
  set(WRENLO_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(WRENLO_INSTALL_DOCDIR ${CMAKE_INSTALL_DOCDIR})
endif()

install(TARGETS wrenlo RUNTIME DESTINATION ${WRENLO_INSTALL_BINDIR})
if(TARGET wrenlo-sim)
  install(TARGETS wrenlo-sim RUNTIME DESTINATION ${WRENLO_INSTALL_BINDIR})
endif()

# The README keeps its links to docs/ working beside it.
install(FILES README.md DESTINATION ${WRENLO_INSTALL_DOCDIR})
file(GLOB WRENLO_DOC_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${WRENLO_DOC_PAGES} DESTINATION ${WRENLO_INSTALL_DOCDIR}/docs)

if(WIN32)
  return()
endif()

# ---- The udev rule ----------------------------------------------------------

set(WRENLO_UDEV_TEMPLATE ${PROJECT_SOURCE_DIR}/packaging/udev/70-wrenlo.rules)
if(WRENLO_UDEV_IDS STREQUAL "")
  install(FILES ${WRENLO_UDEV_TEMPLATE} packaging/udev/README DESTINATION ${CMAKE_INSTALL_DOCDIR}/udev)
  set(WRENLO_MAN_UDEV_FILE ${CMAKE_INSTALL_FULL_DOCDIR}/udev/70-wrenlo.rules)
  set(WRENLO_MAN_UDEV_TEXT "the template of the udev rule that lets the user at the seat open the cable without root; fill in the cable's IDs and copy it to /etc/udev/rules.d (see README there).")
else()
  # lsusb prints the IDs, and sysfs holds them, as four lower-case digits.
  string(TOLOWER "${WRENLO_UDEV_IDS}" udev_ids)
  if(NOT udev_ids MATCHES "^([0-9a-f][0-9a-f][0-9a-f][0-9a-f]):([0-9a-f][0-9a-f][0-9a-f][0-9a-f])$")
    message(FATAL_ERROR "WRENLO_UDEV_IDS=\"${WRENLO_UDEV_IDS}\": give the cable's IDs as lsusb shows them, vvvv:pppp (four hexadecimal digits each)")
  endif()
  set(udev_vendor ${CMAKE_MATCH_1})
  set(udev_product ${CMAKE_MATCH_2})
  # The rule lines of the template with the IDs filled in; its comments
  # explain how to fill it in, which is done here.
  file(STRINGS ${WRENLO_UDEV_TEMPLATE} template_lines REGEX "^[^#]")
  set(rule "# Installed with wrenlo for the cable ${udev_vendor}:${udev_product}: the user logged in at the\n")
  string(APPEND rule "# seat may open it without root (the \"uaccess\" tag). See docs/usb.md.\n")
  foreach(line IN LISTS template_lines)
    string(REPLACE "VVVV" "${udev_vendor}" line "${line}")
    string(REPLACE "PPPP" "${udev_product}" line "${line}")
    string(APPEND rule "${line}\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/udev/70-wrenlo.rules "${rule}")
  install(FILES ${CMAKE_BINARY_DIR}/udev/70-wrenlo.rules DESTINATION ${WRENLO_UDEV_RULES_DIR})
  set(WRENLO_MAN_UDEV_FILE ${CMAKE_INSTALL_PREFIX}/${WRENLO_UDEV_RULES_DIR}/70-wrenlo.rules)
  set(WRENLO_MAN_UDEV_TEXT "the udev rule that lets the user at the seat open the cable ${udev_vendor}:${udev_product} without root.")
  set(WRENLO_UDEV_RULE_INSTALLED ON)
endif()

# Manual pages and the Debian changelog are installed compressed; -n keeps
# names and times out, so the same sources give the same files.
find_program(WRENLO_GZIP gzip REQUIRED)

# ---- Bash completion ----------------------------------------------------------

# It reads the options and the commands from `wrenlo --help` when it runs.
install(FILES packaging/completion/wrenlo.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME wrenlo)

# ---- Manual pages ---------------------------------------------------------------

# A cross build cannot run its programs to ask them for their --help.
if(CMAKE_CROSSCOMPILING)
  set(WRENLO_MAN_PAGES_DEFAULT OFF)
else()
  set(WRENLO_MAN_PAGES_DEFAULT ON)
endif()
option(WRENLO_MAN_PAGES "Build and install the manual pages (help2man over each program's --help)" ${WRENLO_MAN_PAGES_DEFAULT})

if(WRENLO_MAN_PAGES)
  find_program(WRENLO_HELP2MAN help2man)
  if(NOT WRENLO_HELP2MAN)
    message(FATAL_ERROR "The manual pages need help2man (scripts/install-deps.sh installs it); "
                        "or configure with -DWRENLO_MAN_PAGES=OFF")
  endif()
  set(WRENLO_MAN_DOCDIR ${CMAKE_INSTALL_FULL_DOCDIR})
  set(man_pages)
  foreach(program IN ITEMS wrenlo wrenlo-sim)
    if(NOT TARGET ${program})
      continue()
    endif()
    configure_file(packaging/man/${program}.h2m.in ${CMAKE_BINARY_DIR}/man/${program}.h2m @ONLY)
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
    add_custom_command(
      OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E env HELP_FOR_MAN_PROGRAM=$<TARGET_FILE:${program}>
              ${WRENLO_HELP2MAN} --no-info --no-discard-stderr --section=1
              "--version-string=${program} ${PROJECT_VERSION}" --include=${CMAKE_BINARY_DIR}/man/${program}.h2m
              --output=${page} ${PROJECT_SOURCE_DIR}/packaging/man/help-for-man.sh
      COMMAND ${WRENLO_GZIP} -9 -n -f ${page}
      DEPENDS ${program} ${CMAKE_BINARY_DIR}/man/${program}.h2m ${PROJECT_SOURCE_DIR}/packaging/man/help-for-man.sh
      COMMENT "Manual page ${program}.1 from ${program} --help"
      VERBATIM)
    list(APPEND man_pages ${page}.gz)
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
