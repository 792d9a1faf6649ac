# Run by `cmake --install` (and by cpack): the manual pages name the demo directory where it
# is installed, so they are filled in once the prefix is known, then gzipped and installed.
# Set before: VORLIX_MAN_SOURCE_DIR, VORLIX_MAN_BINARY_DIR, VORLIX_VERSION, VORLIX_DATADIR,
# VORLIX_MANDIR (the last two relative to the prefix, or absolute).
include("${CMAKE_CURRENT_LIST_DIR}/fill_man_page.cmake")
foreach(dir DATADIR MANDIR)
  if(IS_ABSOLUTE "${VORLIX_${dir}}")
    set(full_${dir} "${VORLIX_${dir}}")
  else()
    set(full_${dir} "${CMAKE_INSTALL_PREFIX}/${VORLIX_${dir}}")
  endif()
endforeach()
set(VORLIX_DEMO_DIR "${full_DATADIR}/vorlix/demo")
# One directory of filled-in pages per destination, so that installs into different places
# at the same time (a test's, cpack's) do not write the same files.
string(MD5 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(pages "${VORLIX_MAN_BINARY_DIR}/${destination}")
foreach(page vorlix vorlix-board)
  file(MAKE_DIRECTORY "${pages}")
  vorlix_fill_man_page("${VORLIX_MAN_SOURCE_DIR}/${page}.1" "${pages}/${page}.1" "${VORLIX_VERSION}"
                       "${VORLIX_DEMO_DIR}")
  execute_process(COMMAND gzip -9nc "${pages}/${page}.1" OUTPUT_FILE "${pages}/${page}.1.gz"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip could not compress ${pages}/${page}.1")
  endif()
  file(INSTALL DESTINATION "${full_MANDIR}/man1" TYPE FILE FILES "${pages}/${page}.1.gz")
endforeach()
