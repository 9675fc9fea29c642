# Run by cpack in the staging folder of each package, before it packs it:
# the same modes whatever the umask of the build, no compiler notes in the
# programs, and what only the Debian package holds (its changelog, the lintian
# overrides, and its documents compressed).
set(root ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})

file(GLOB_RECURSE staged LIST_DIRECTORIES true ${CPACK_TEMPORARY_DIRECTORY}/*)
foreach(path ${staged})
  if(IS_DIRECTORY ${path} OR path MATCHES "/bin/[^/]+$" OR path MATCHES "\\.exe$")
    file(CHMOD ${path} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                   WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD ${path} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()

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
  set(debian ${CPACK_ZOR_SOURCE_DIR}/cmake/debian)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DINPUT=${debian}/changelog
            -DOUTPUT=${root}/share/doc/zorremap/changelog.Debian.gz -P
            ${CPACK_ZOR_SOURCE_DIR}/cmake/gzip.cmake RESULT_VARIABLE result)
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
                ${CPACK_ZOR_SOURCE_DIR}/cmake/gzip.cmake RESULT_VARIABLE result)
      if(NOT result EQUAL 0)
        message(FATAL_ERROR "cannot compress ${document}")
      endif()
      file(REMOVE ${document})
      file(CHMOD ${document}.gz PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
  endforeach()
  file(MAKE_DIRECTORY ${root}/share/lintian/overrides)
  configure_file(${debian}/lintian-overrides ${root}/share/lintian/overrides/zorremap COPYONLY)
  file(CHMOD ${root}/share/doc/zorremap/changelog.Debian.gz ${root}/share/lintian/overrides/zorremap
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(CHMOD ${root}/share/lintian ${root}/share/lintian/overrides
       PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
