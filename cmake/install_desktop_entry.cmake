# Run by `cmake --install`: writes the desktop entry for the prefix being installed to and
# installs it. Exec names bin/quorvex by its full path, quoted as desktop entries quote.
# (A prefix with a line break or a % was refused before anything was installed.)
set(exe "${CMAKE_INSTALL_PREFIX}/bin/quorvex")
if(exe MATCHES "[^-A-Za-z0-9_/.+,:@=]")
  # Inside double quotes " ` $ and \ take a backslash; the value's own escaping then
  # doubles every backslash.
  string(REGEX REPLACE "([\"`$\\])" "\\\\\\1" exe "${exe}")
  string(REPLACE "\\" "\\\\" exe "\"${exe}\"")
endif()
set(QV_EXEC "${exe}")
configure_file("${QV_DESKTOP_TEMPLATE}" "${QV_DESKTOP_FILE}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE FILES "${QV_DESKTOP_FILE}")
