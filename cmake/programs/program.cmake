# zor_add_program(NAME SOURCES...): one of the console programs, with its own
# copy of the patcher and, where it links statically, no shared library to
# load at start-up.
option(ZOR_WINDOWS_MANIFEST "Embed the application manifest in the Windows programs" ON)
if(WIN32 AND ZOR_WINDOWS_MANIFEST)
  # Windows programs carry their manifest (UTF-8 code page, long paths).
  # Without it they behave as on Windows before 1903, which ignores it.
  enable_language(RC)
  # The manifest's version has four numbers: the project's, padded with zeros.
  set(ZOR_MANIFEST_VERSION_PARTS)
  foreach(part MAJOR MINOR PATCH TWEAK)
    if(PROJECT_VERSION_${part} STREQUAL "")
      list(APPEND ZOR_MANIFEST_VERSION_PARTS 0)
    else()
      list(APPEND ZOR_MANIFEST_VERSION_PARTS ${PROJECT_VERSION_${part}})
    endif()
  endforeach()
  list(JOIN ZOR_MANIFEST_VERSION_PARTS . ZOR_MANIFEST_VERSION)
  set(ZOR_MANIFEST ${CMAKE_BINARY_DIR}/zorremap.manifest)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/zorremap.manifest.in ${ZOR_MANIFEST} @ONLY)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/manifest.rc.in
                 ${CMAKE_BINARY_DIR}/manifest.rc @ONLY)
  set(ZOR_PROGRAM_RESOURCES ${CMAKE_BINARY_DIR}/manifest.rc)
endif()

function(zor_add_program name)
  add_executable(${name} ${ARGN} ${ZOR_PROGRAM_RESOURCES})
  if(ZOR_PROGRAM_RESOURCES)
    # The resource compiler reads the manifest, which no dependency scan sees.
    set_property(SOURCE ${ZOR_PROGRAM_RESOURCES} PROPERTY OBJECT_DEPENDS ${ZOR_MANIFEST})
  endif()
  target_link_libraries(${name} PRIVATE patcher zor_warnings)
  if(ZOR_LINKS_STATICALLY) # decided in linking.cmake
    target_link_options(${name} PRIVATE -static)
  endif()
  if(MINGW)
    # No link time in the PE header, so that every build gives the same bytes.
    target_link_options(${name} PRIVATE -Wl,--no-insert-timestamp)
  endif()
endfunction()
