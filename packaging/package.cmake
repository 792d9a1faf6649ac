# The Debian package (cpack -G DEB in the build directory): what the package holds besides the
# install, and its control fields, kept so that lintian finds nothing to report.

set(VORLIX_MAINTAINER "Vorlix developers <vorlix@example.org>")
set(VORLIX_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/vorlix)

# The copyright file repeats the LICENSE in the machine-readable form (the MIT licence is
# "Expat" there): each line indented by one blank, an empty line as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(REGEX REPLACE "\n+$" "" license "${license}")
string(REGEX MATCH "Copyright \\(c\\) [^\n]*" holder "${license}")
string(REPLACE "Copyright (c) " "" holder "${holder}")
string(REGEX REPLACE "^MIT License\n\n[^\n]*\n\n" "" terms "${license}")
string(REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " terms "${terms}")
file(WRITE ${PROJECT_BINARY_DIR}/packaging/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: vorlix\n\n"
  "Files: *\n"
  "Copyright: ${holder}\n"
  "License: Expat\n"
  " ${terms}\n")
install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright DESTINATION ${VORLIX_DOC_DIR})

# The changelog, gzipped as Debian keeps it; its latest entry must be this version.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog head LIMIT_COUNT 1)
if(NOT head MATCHES "^vorlix \\(${VORLIX_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog begins with '${head}': its latest entry must be "
    "version ${VORLIX_VERSION} (VORLIX_VERSION in CMakeLists.txt)")
endif()
# Made when the build is configured, not by a target of the build, so that an install (or
# cpack) after building only the programs finds it; an edit of the changelog configures again.
execute_process(COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog
                OUTPUT_FILE ${PROJECT_BINARY_DIR}/packaging/changelog.gz RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip could not compress packaging/changelog")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/packaging/changelog)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${VORLIX_DOC_DIR})

# The installed programs and the window's library lose the compiler's notes (.comment), as
# Debian's own strip does; only when the install strips them (cpack does).
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program ${CMAKE_INSTALL_BINDIR}/vorlix ${CMAKE_INSTALL_BINDIR}/vorlix-board
                    ${VORLIX_WINDOW_DIR}/vorlix-window.so)
      set(file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${program}\")
      if(EXISTS \"\${file}\")
        execute_process(COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment --remove-section=.note
                                \"\${file}\" RESULT_VARIABLE failed)
        if(failed)
          message(FATAL_ERROR \"objcopy could not take the notes out of \${file}\")
        endif()
      endif()
    endforeach()
  endif()")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorlix)
set(CPACK_PACKAGE_VERSION ${VORLIX_VERSION})
set(CPACK_PACKAGE_CONTACT "${VORLIX_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VORLIX_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "host server for the Vorlix Forth system on a transputer board")
# Lines of at most 80 characters, as the package's description shows them.
set(CPACK_PACKAGE_DESCRIPTION "vorlix boots a transputer board over its link and lends the Vorlix
Forth system this machine's terminal, keyboard, files, shell commands, clock
and graphics.
.
vorlix-board simulates such a board, and /usr/share/vorlix/demo is an install
directory for it.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# The libraries the programs link against become the package's dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
