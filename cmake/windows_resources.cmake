# The Windows resources of one program, compiled by windres into it: the
# application manifest, the icon and the Italian version information, with
# the project's version and the copyright line of LICENSE.

function(sintesi_windows_resources target file_name)
  set(SINTESI_RC_NAME ${target})
  set(SINTESI_RC_FILE ${file_name})
  set(SINTESI_RC_DESCRIPTION "Copia sintetica di pagine SVG di musica")
  # The Properties dialog shows the sign itself.
  string(REPLACE "(c)" "©" SINTESI_RC_COPYRIGHT "${SINTESI_COPYRIGHT}")
  set(SINTESI_RC_VERSION_DOTS "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  set(SINTESI_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(SINTESI_RC_ARCHITECTURE amd64)
  else()
    set(SINTESI_RC_ARCHITECTURE x86)
  endif()
  set(resources ${PROJECT_SOURCE_DIR}/app/resources)
  set(SINTESI_RC_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  set(SINTESI_RC_ICON ${resources}/sintesi.ico)
  configure_file(${resources}/program.manifest.in ${SINTESI_RC_MANIFEST} @ONLY)
  configure_file(${resources}/program.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}.rc PROPERTIES
    OBJECT_DEPENDS "${SINTESI_RC_MANIFEST};${SINTESI_RC_ICON}")
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
endfunction()
