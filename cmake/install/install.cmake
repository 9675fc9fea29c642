# What `cmake --install` puts where, and so what every package holds.
#
# Linux and other Unix systems: the programs in bin/, the manual pages
# (gzipped) in share/man/man1/, the completions in
# share/bash-completion/completions/, share/zsh/site-functions/ and
# share/fish/vendor_completions.d/, and the README, the copyright file and
# the notices of a static link in share/doc/zorremap/.
# Windows: the programs, the README, the licence and the notices in the root.
include(GNUInstallDirs)
# ZOR_COPYRIGHT, ZOR_NOTICES and ZOR_BUILT_USING: the licences of what a
# static link puts in the programs.
include(${PROJECT_SOURCE_DIR}/cmake/notices/notices.cmake)

if(WIN32)
  install(TARGETS zor1remap zor2remap RUNTIME DESTINATION .)
  install(FILES README.md LICENSE ${ZOR_NOTICES} DESTINATION .)
  return()
endif()

install(TARGETS zor1remap zor2remap RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Each page is made in the build folder with the project's version in it
# (man/PAGE.1 there, which the lint in .ci/run reads), then gzipped.
set(ZOR_GZIP_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/gzip.cmake)
foreach(page zor1remap zor2remap)
  set(generated ${PROJECT_BINARY_DIR}/man/${page}.1)
  set(gzipped ${generated}.gz)
  configure_file(${PROJECT_SOURCE_DIR}/man/${page}.1 ${generated} @ONLY)
  add_custom_command(
    OUTPUT ${gzipped}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${generated} -DOUTPUT=${gzipped} -P ${ZOR_GZIP_SCRIPT}
    DEPENDS ${generated} ${ZOR_GZIP_SCRIPT}
    COMMENT "Compressing the manual page of ${page}")
  list(APPEND ZOR_MANUAL_PAGES ${gzipped})
endforeach()
add_custom_target(manual_pages ALL DEPENDS ${ZOR_MANUAL_PAGES})
install(FILES ${ZOR_MANUAL_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
foreach(program zor1remap zor2remap)
  install(FILES completion/zorremap.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME ${program})
  install(FILES completion/zorremap.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d
          RENAME ${program}.fish)
endforeach()
# Where zsh looks under a prefix; the Debian package moves it to the folder
# that Debian's zsh searches (packaging/hooks/staging.cmake).
install(FILES completion/_zorremap DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
install(FILES README.md ${ZOR_COPYRIGHT} ${ZOR_NOTICES} DESTINATION ${CMAKE_INSTALL_DOCDIR})
