# Run by `cmake --install` (and by cpack): the manual pages name the demo directory where it
# is installed, so they are filled in once the prefix is known, then gzipped and installed.
# Set before: VORLIX_MAN_SOURCE_DIR, VORLIX_MAN_BINARY_DIR, VORLIX_VERSION, VORLIX_DATADIR,
# VORLIX_MANDIR (the last two relative to the prefix, or absolute).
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
  configure_file("${VORLIX_MAN_SOURCE_DIR}/${page}.1.in" "${pages}/${page}.1" @ONLY)
  execute_process(COMMAND gzip -9nc "${pages}/${page}.1" OUTPUT_FILE "${pages}/${page}.1.gz"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip could not compress ${pages}/${page}.1")
  endif()
  file(INSTALL DESTINATION "${full_MANDIR}/man1" TYPE FILE FILES "${pages}/${page}.1.gz")
endforeach()
