# Linux: the manual pages, the icons of the desktop entry (the drawing, and
# PNG renderings of it where rsvg-convert is found), and the copyright and
# changelog files that a Debian package carries in its documentation folder.
set(made)

foreach(page sintesi sintesi-cli)
  configure_file(${page}.1.in ${CMAKE_CURRENT_BINARY_DIR}/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${page}.1.gz
    COMMAND gzip -9nkf ${page}.1
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${page}.1
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} VERBATIM)
  list(APPEND made ${CMAKE_CURRENT_BINARY_DIR}/${page}.1.gz)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

set(drawing ${PROJECT_SOURCE_DIR}/app/resources/sintesi.svg)
install(FILES ${drawing} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
find_program(SINTESI_RSVG_CONVERT rsvg-convert)
if(SINTESI_RSVG_CONVERT)
  foreach(size 16 22 24 32 48 64 128 256)
    set(png ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}/sintesi.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}
      COMMAND ${SINTESI_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${drawing}
      DEPENDS ${drawing} VERBATIM)
    list(APPEND made ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
else()
  message(STATUS "rsvg-convert not found (librsvg2-bin): only the scalable icon is installed")
endif()

# The copyright file in the machine-readable form, from LICENSE: the holder
# from its copyright line, its permission text as the licence.
string(REGEX REPLACE "^Copyright \\(c\\) " "" holder "${SINTESI_COPYRIGHT}")
string(REPLACE "\n\n" "\n.\n" licence_body "${permission}")
string(REPLACE "\n" "\n " licence_body " ${licence_body}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: sintesi

Files: *
Copyright: ${holder}
License: Expat
${licence_body}
")
configure_file(changelog.in ${CMAKE_CURRENT_BINARY_DIR}/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  COMMAND gzip -9nkf changelog
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} VERBATIM)
list(APPEND made ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

add_custom_target(sintesi_package_files ALL DEPENDS ${made})
