# vorlix_fill_man_page(SOURCE OUTPUT VERSION DEMO_DIR): writes the manual page SOURCE to OUTPUT
# with the version and the demo install directory of this build in its two strings
# (vx-version, vx-demo), which in the tree hold the Debian package's.
function(vorlix_fill_man_page source output version demo)
  file(READ "${source}" page)
  string(REGEX REPLACE "\n\\.ds vx-version [^\n]*" "\n.ds vx-version ${version}" page "${page}")
  string(REGEX REPLACE "\n\\.ds vx-demo [^\n]*" "\n.ds vx-demo ${demo}" page "${page}")
  file(WRITE "${output}.new" "${page}")
  # Rewritten only when it changed, so that nothing that depends on it is made again.
  file(COPY_FILE "${output}.new" "${output}" ONLY_IF_DIFFERENT)
  file(REMOVE "${output}.new")
endfunction()
