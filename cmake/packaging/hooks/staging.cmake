# Run by cpack in the staging folder of each package, before it packs it: no
# compiler notes in the programs, what only the Debian package holds (its
# changelog, the lintian overrides, and its documents compressed), and last
# the same modes whatever the umask of the build.
set(root ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(gzip_script ${CPACK_ZOR_SOURCE_DIR}/cmake/install/gzip.cmake)

if(CPACK_ZOR_OBJCOPY)
  foreach(program zor1remap zor2remap)
    if(EXISTS ${root}/bin/${program})
      execute_process(COMMAND ${CPACK_ZOR_OBJCOPY} --remove-section=.comment ${root}/bin/${program}
                      RESULT_VARIABLE result)
      if(NOT result EQUAL 0)
        message(FATAL_ERROR "objcopy failed on ${program}")
      endif()
    endif()
  endforeach()
endif()

if(CPACK_GENERATOR STREQUAL "DEB")
  # Debian's zsh searches /usr/share/zsh/vendor-completions for the packages'
  # completions; site-functions is left to the local administrator.
  if(EXISTS ${root}/share/zsh/site-functions)
    file(RENAME ${root}/share/zsh/site-functions ${root}/share/zsh/vendor-completions)
  endif()
  set(debian ${CPACK_ZOR_SOURCE_DIR}/cmake/packaging/debian)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DINPUT=${debian}/changelog
            -DOUTPUT=${root}/share/doc/zorremap/changelog.Debian.gz -P
            ${gzip_script} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cannot compress the Debian changelog")
  endif()
  # Documents over 4 KiB compressed, as Debian compresses them; the copyright
  # file stays as it is.
  file(GLOB documents ${root}/share/doc/zorremap/*)
  foreach(document ${documents})
    file(SIZE ${document} size)
    if(size GREATER 4096 AND NOT document MATCHES "/copyright$|\\.gz$")
      execute_process(
        COMMAND ${CMAKE_COMMAND} -DINPUT=${document} -DOUTPUT=${document}.gz -P
                ${gzip_script} RESULT_VARIABLE result)
      if(NOT result EQUAL 0)
        message(FATAL_ERROR "cannot compress ${document}")
      endif()
      file(REMOVE ${document})
    endif()
  endforeach()
  file(MAKE_DIRECTORY ${root}/share/lintian/overrides)
  configure_file(${debian}/lintian-overrides ${root}/share/lintian/overrides/zorremap COPYONLY)
endif()

# The modes of every file and folder, as normalise-package.py gives them to
# the archives too (the RPM is packed with these).
find_program(ZOR_PYTHON NAMES python3 python REQUIRED)
execute_process(COMMAND ${ZOR_PYTHON} ${CPACK_ZOR_SOURCE_DIR}/cmake/packaging/normalise-package.py
                        --modes ${CPACK_TEMPORARY_DIRECTORY} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot set the modes of the staged files")
endif()
