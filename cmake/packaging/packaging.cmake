# The packages that cpack makes of what install/install.cmake installs.
#
# Linux and other Unix systems: a .tar.gz, a Debian package and an RPM.
# Windows: a .zip with everything in its root.
#
# Beside this file: architecture.cmake (the processor a package is for),
# rpm/changelog.cmake (the RPM's changelog), hooks/ (what cpack runs before
# and after it packs: staging.cmake, normalise.cmake with
# normalise-package.py, and config.cmake), and the data of the Debian
# package (debian/) and of rpmlint (rpm/rpmlintrc).
include(${CMAKE_CURRENT_LIST_DIR}/architecture.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/rpm/changelog.cmake)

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
  # the others, and cmake/release/release.sh, which needs all three, stops.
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
# decided in programs/linking.cmake) dpkg-shlibdeps names the libraries they
# load.
if(ZOR_LINKS_STATICALLY)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

# The programs hold the code of the libraries named in the notices (see
# notices/notices.cmake); hooks/normalise.cmake writes the field.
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
# Its changelog: debian/changelog, in the words of RPM.
set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_BINARY_DIR}/rpm-changelog)
zor_rpm_changelog(${CMAKE_CURRENT_LIST_DIR}/debian/changelog ${CPACK_RPM_CHANGELOG_FILE})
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

# The hooks (hooks/): before packing, what only the Debian package holds (its
# changelog and the lintian overrides), no compiler notes in the programs and
# the files' modes; after packing, every package made byte for byte
# reproducible; and the time of the files, read by cpack first.
set(CPACK_ZOR_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_ZOR_OBJCOPY ${CMAKE_OBJCOPY})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/hooks/staging.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/hooks/normalise.cmake)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/hooks/config.cmake)
include(CPack)
