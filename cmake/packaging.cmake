# Installation and packages.
#
# Linux and other Unix systems: the programs in bin/, the manual pages
# (gzipped) in share/man/man1/, the completions in
# share/bash-completion/completions/, share/zsh/site-functions/ and
# share/fish/vendor_completions.d/, and the README, the copyright file and
# the notices of a static link in share/doc/zorremap/. cpack makes a .tar.gz,
# a Debian package and an RPM of it.
# Windows: a .zip with the programs, the README, the licence and the notices
# in its root.
include(GNUInstallDirs)
# ZOR_COPYRIGHT, ZOR_NOTICES and ZOR_BUILT_USING: the licences of what a
# static link puts in the programs.
include(${CMAKE_CURRENT_LIST_DIR}/notices.cmake)

if(WIN32)
  install(TARGETS zor1remap zor2remap RUNTIME DESTINATION .)
  install(FILES README.md LICENSE ${ZOR_NOTICES} DESTINATION .)
else()
  install(TARGETS zor1remap zor2remap RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Each page is made in the build folder with the project's version in it
  # (man/PAGE.1 there, which the lint in .ci/run reads), then gzipped.
  foreach(page zor1remap zor2remap)
    set(generated ${PROJECT_BINARY_DIR}/man/${page}.1)
    set(gzipped ${generated}.gz)
    configure_file(${PROJECT_SOURCE_DIR}/man/${page}.1 ${generated} @ONLY)
    add_custom_command(
      OUTPUT ${gzipped}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${generated} -DOUTPUT=${gzipped} -P
              ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake
      DEPENDS ${generated} ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake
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
  # that Debian's zsh searches (package-staging.cmake).
  install(FILES completion/_zorremap DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
  install(FILES README.md ${ZOR_COPYRIGHT} ${ZOR_NOTICES} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# The processor a package is for, in Debian's words, taken from the target
# (the compiler's library architecture), never from the build machine; a
# toolchain file may name it instead (linux-armhf.cmake: armel code for armhf
# systems).
set(ZOR_DEBIAN_ARCHITECTURES x86_64-linux-gnu=amd64 aarch64-linux-gnu=arm64
                             arm-linux-gnueabihf=armhf arm-linux-gnueabi=armel i386-linux-gnu=i386)
# The same in the words of RPM.
set(ZOR_RPM_ARCHITECTURES amd64=x86_64 arm64=aarch64 armhf=armv7hl armel=armv5tel i386=i686)

# Sets `result` to what `key` maps to in a list of KEY=VALUE pairs; leaves it
# as it is when the key is not there.
function(zor_map_lookup pairs key result)
  foreach(pair ${pairs})
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 name)
    if(key STREQUAL name)
      list(GET pair 1 value)
      set(${result} ${value} PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

if(NOT ZOR_PACKAGE_ARCHITECTURE)
  set(ZOR_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
  zor_map_lookup("${ZOR_DEBIAN_ARCHITECTURES}" "${CMAKE_CXX_LIBRARY_ARCHITECTURE}"
                 ZOR_PACKAGE_ARCHITECTURE)
endif()
set(ZOR_RPM_ARCHITECTURE ${ZOR_PACKAGE_ARCHITECTURE})
zor_map_lookup("${ZOR_RPM_ARCHITECTURES}" "${ZOR_PACKAGE_ARCHITECTURE}" ZOR_RPM_ARCHITECTURE)

set(CPACK_PACKAGE_NAME zorremap)
set(CPACK_PACKAGE_VENDOR "The zorremap developers")
set(CPACK_PACKAGE_CONTACT "The zorremap developers <zorremap@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "remap the keys of two titles' floppy disk images")
set(CPACK_PACKAGE_DESCRIPTION
    "zor1remap and zor2remap patch floppy disk images so that the program
stored on each image responds to other keys: raw sector images in either
sector order, 2IMG containers, nibble images and bit-stream images.
Each checks every byte it rewrites against the value it expects and
writes the result, in the input's form, to a new file in the working
directory, never over its input.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
# One top folder in each archive, named after the package, its version and
# its platform.
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  set(CPACK_GENERATOR TGZ DEB)
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${ZOR_PACKAGE_ARCHITECTURE}" CPACK_SYSTEM_NAME)
  # The RPM needs rpmbuild (Debian: the rpm package); without it cpack makes
  # the others, and cmake/release.sh, which needs all three, stops.
  find_program(ZOR_RPMBUILD rpmbuild)
  mark_as_advanced(ZOR_RPMBUILD)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND ZOR_RPMBUILD)
    list(APPEND CPACK_GENERATOR RPM)
  elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    message(STATUS "cpack will make no RPM: rpmbuild was not found")
  endif()
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ZOR_PACKAGE_ARCHITECTURE})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
# Static programs depend on nothing; for dynamic ones (ZOR_LINKS_STATICALLY,
# decided in linking.cmake) dpkg-shlibdeps names the libraries they load.
if(ZOR_LINKS_STATICALLY)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

# The programs hold the code of the libraries named in the notices (see
# notices.cmake); package-normalise.cmake writes the field.
set(CPACK_ZOR_BUILT_USING "${ZOR_BUILT_USING}")

# The RPM, for Fedora, openSUSE and the like: the programs, the manual pages,
# the completions and the docs, as installed, without the Debian-only files.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_ARCHITECTURE ${ZOR_RPM_ARCHITECTURE})
set(CPACK_RPM_PACKAGE_SUMMARY "Remap the keys of two titles' floppy disk images")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_GROUP "Applications/File")
set(CPACK_RPM_PACKAGE_URL "")
# Not relocatable: the completions must lie where the shells look.
set(CPACK_PACKAGE_RELOCATABLE OFF)
# Its changelog: cmake/debian/changelog, in the words of RPM.
set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_BINARY_DIR}/rpm-changelog)
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog debian_changelog)
set(rpm_changelog "")
set(rpm_entry "")
foreach(line IN LISTS debian_changelog)
  if(line MATCHES "^zorremap \\(([^)]+)\\)")
    set(rpm_version ${CMAKE_MATCH_1})
    set(rpm_entry "")
  elseif(line MATCHES "^  \\* (.*)")
    string(APPEND rpm_entry "- ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^    (.*)")
    string(APPEND rpm_entry "  ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^ -- (.+>)  ([A-Z][a-z][a-z]), ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+)")
    string(APPEND rpm_changelog "* ${CMAKE_MATCH_2} ${CMAKE_MATCH_4} ${CMAKE_MATCH_3} ${CMAKE_MATCH_5}"
           " ${CMAKE_MATCH_1} - ${rpm_version}\n${rpm_entry}\n")
  endif()
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/rpm-changelog.new "${rpm_changelog}")
configure_file(${PROJECT_BINARY_DIR}/rpm-changelog.new ${PROJECT_BINARY_DIR}/rpm-changelog COPYONLY)
if(ZOR_NOTICES AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_RPM_PACKAGE_LICENSE "MIT AND LGPL-2.1-or-later AND GPL-3.0-or-later WITH GCC-exception-3.1")
else()
  set(CPACK_RPM_PACKAGE_LICENSE "MIT")
endif()
# Folders that the system owns (its filesystem package, bash-completion, zsh,
# fish) are left out of the package's list, so erasing it leaves them.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/man /usr/share/man/man1 /usr/share/bash-completion
    /usr/share/bash-completion/completions /usr/share/zsh /usr/share/zsh/vendor-completions
    /usr/share/zsh/site-functions /usr/share/fish /usr/share/fish/vendor_completions.d)
# The same bytes from every build of one commit: the build time and the files'
# times no later than SOURCE_DATE_EPOCH, and a fixed build host. No links
# under /usr/lib/.build-id, which only debugging tools read. rpmbuild's own
# stripping is turned off: cpack has stripped the programs with the target's
# tools, where rpmbuild would use the build machine's.
set(CPACK_RPM_SPEC_MORE_DEFINE
    "%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _buildhost reproducible
%define _build_id_links none
%define packager ${CPACK_PACKAGE_CONTACT}")
set(CPACK_RPM_SPEC_INSTALL_POST /bin/true)

# Before packing: what only the Debian package holds (its changelog and the
# lintian overrides) and no compiler notes in the programs. After packing:
# every package made byte for byte reproducible.
set(CPACK_ZOR_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_ZOR_OBJCOPY ${CMAKE_OBJCOPY})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-staging.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-normalise.cmake)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package-config.cmake)
include(CPack)
