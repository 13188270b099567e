# Writes a program's desktop entry at install time, when the prefix is known (`cmake --install
# --prefix` may change it): ZELK_ENTRY_PROGRAM names the program, ZELK_ENTRY_COMMENT says what
# it does (see zelk_desktop_entry in Zelk.cmake).
set(folder "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications")
set(entry "${folder}/${ZELK_ENTRY_PROGRAM}.desktop")
# The command's path is quoted, as the entry's Exec key wants for a path with spaces: inside the
# quotes '"', '`', '$' and '\' take a backslash, the value's own escape doubles each backslash,
# and '%' is "%%".
set(command "${CMAKE_INSTALL_PREFIX}/bin/${ZELK_ENTRY_PROGRAM}")
string(REPLACE "\\" "\\\\\\\\" command "${command}")
foreach(special "\"" "`" "$")
  string(REPLACE "${special}" "\\\\${special}" command "${command}")
endforeach()
string(REPLACE "%" "%%" command "${command}")
file(MAKE_DIRECTORY "${folder}")
file(WRITE "${entry}" "[Desktop Entry]
Type=Application
Name=${ZELK_ENTRY_PROGRAM}
Comment=${ZELK_ENTRY_COMMENT}
Exec=\"${command}\"
Icon=${ZELK_ENTRY_PROGRAM}
StartupWMClass=${ZELK_ENTRY_PROGRAM}
Terminal=false
Categories=Utility;
")
message(STATUS "Installing: ${entry}")
