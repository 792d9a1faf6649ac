# vorlix_fill_man_page(SOURCE OUTPUT VERSION DEMO_DIR): writes the manual page SOURCE to OUTPUT
# with the demo install directory of this build in its string vx-demo, which in the tree holds
# the Debian package's. Its version string (vx-version) must already be VERSION: the page in
# the tree is read as it is (man -l man/vorlix.1), so it is checked rather than filled in.
function(vorlix_fill_man_page source output version demo)
  file(READ "${source}" page)
  string(REGEX MATCH "\n\\.ds vx-version [^\n]*" said "${page}")
  if(NOT said STREQUAL "\n.ds vx-version ${version}")
    string(STRIP "${said}" said)
    message(FATAL_ERROR "${source} says '${said}': it must be version ${version}")
  endif()
  string(REGEX REPLACE "\n\\.ds vx-demo [^\n]*" "\n.ds vx-demo ${demo}" page "${page}")
  file(WRITE "${output}.new" "${page}")
  # Rewritten only when it changed, so that nothing that depends on it is made again.
  file(COPY_FILE "${output}.new" "${output}" ONLY_IF_DIFFERENT)
  file(REMOVE "${output}.new")
endfunction()
