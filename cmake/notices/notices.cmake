# The licences of what a static link puts in the programs besides their own
# code: the C library, the C++ library and the compiler's runtime, and on
# Windows the MinGW-w64 runtime. Included by install/install.cmake, for which
# it sets:
# - ZOR_COPYRIGHT: the copyright file that the Linux packages install in
#   share/doc/zorremap/: packaging/debian/copyright, followed by the stanzas of
#   the linked libraries when the programs hold them.
# - ZOR_NOTICES: the notices file of the archives, which names each linked
#   library with its licence and source, and gives the licence texts that
#   the copyright file can only point to on Debian. Empty when the programs
#   are linked dynamically (they then hold only their own code) or with
#   libraries that no notices file here describes.
# - ZOR_BUILT_USING: the Debian source packages of the linked libraries, for
#   the Built-Using field of the Debian package (packaging/packaging.cmake).
#   Empty where dpkg does not know the libraries.
set(ZOR_NOTICES_DIR ${CMAKE_CURRENT_LIST_DIR})
set(ZOR_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/cmake/packaging/debian)
set(ZOR_COPYRIGHT ${ZOR_DEBIAN_DIR}/copyright)
set(ZOR_NOTICES "")
set(ZOR_BUILT_USING "")

include(CheckCXXSourceCompiles)

# Sets `result` to whether the compiler's libraries are those that `macros`
# (preprocessor names) stand for.
function(zor_libraries_are result)
  set(source "#include <cstdio>\n")
  foreach(macro ${ARGN})
    string(APPEND source "#ifndef ${macro}\n#error\n#endif\n")
  endforeach()
  string(APPEND source "int main() { return std::puts(\"\"); }\n")
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles("${source}" ${result})
  set(${result} ${${result}} PARENT_SCOPE)
endfunction()

# zor_debian_sources(VAR UPSTREAM LIBRARY...): sets VAR to the Debian source
# packages, as "name (= version)", of the packages that hold the compiler's
# LIBRARY files (such as libc.a). A package that repacks a library built
# elsewhere (Debian's cross libraries) names in its own Built-Using field the
# source that the code was compiled from: the entries there whose name
# matches the regular expression UPSTREAM (such as glibc) are taken as well.
# VAR is empty when dpkg does not know one of the files.
function(zor_debian_sources var upstream_name)
  set(sources "")
  find_program(ZOR_DPKG_QUERY dpkg-query)
  mark_as_advanced(ZOR_DPKG_QUERY)
  foreach(library ${ARGN})
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${library}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
    if(NOT ZOR_DPKG_QUERY OR NOT result EQUAL 0 OR NOT IS_ABSOLUTE "${path}")
      set(${var} "" PARENT_SCOPE)
      return()
    endif()
    file(REAL_PATH ${path} path)
    execute_process(COMMAND ${ZOR_DPKG_QUERY} -S ${path} OUTPUT_VARIABLE owner
                    RESULT_VARIABLE result ERROR_QUIET)
    if(NOT result EQUAL 0 OR NOT owner MATCHES "^([^ ,]+): ")
      set(${var} "" PARENT_SCOPE)
      return()
    endif()
    set(package ${CMAKE_MATCH_1})
    if(package STREQUAL "")
      set(${var} "" PARENT_SCOPE)
      return()
    endif()
    execute_process(
      COMMAND ${ZOR_DPKG_QUERY} -W -f "\${source:Package} (= \${source:Version})\n\${Built-Using}"
              ${package}
      OUTPUT_VARIABLE fields RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      set(${var} "" PARENT_SCOPE)
      return()
    endif()
    string(REGEX MATCH "^[^\n]+" source "${fields}")
    list(APPEND sources "${source}")
    string(REGEX MATCHALL "(${upstream_name}) \\(= [^)]+\\)" upstream "${fields}")
    list(APPEND sources ${upstream})
  endforeach()
  list(REMOVE_DUPLICATES sources)
  list(SORT sources)
  set(${var} "${sources}" PARENT_SCOPE)
endfunction()

# The source line of a library in the notices file.
function(zor_notice_source var)
  list(LENGTH ARGN count)
  if(count EQUAL 1)
    set(${var} "Debian's source package ${ARGN}" PARENT_SCOPE)
  elseif(count GREATER 1)
    list(JOIN ARGN ", " sources)
    set(${var} "Debian's source packages ${sources}" PARENT_SCOPE)
  else()
    set(${var} "the sources of the library as the compiler that built the programs provides it"
        PARENT_SCOPE)
  endif()
endfunction()

# A licence text as a DEP-5 paragraph continues it: each line indented by one
# blank, and an empty line as " .".
function(zor_dep5_text var file)
  file(READ ${file} text)
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text " ${text}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

if(NOT ZOR_LINKS_STATICALLY) # decided in programs/linking.cmake
  return()
endif()

file(READ ${ZOR_NOTICES_DIR}/gcc-runtime-library-exception-3.1.txt ZOR_GCC_EXCEPTION_TEXT)
string(REGEX REPLACE "\n+$" "" ZOR_GCC_EXCEPTION_TEXT "${ZOR_GCC_EXCEPTION_TEXT}")
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  zor_libraries_are(ZOR_LINKS_GLIBC_AND_LIBSTDCXX __GLIBC__ __GLIBCXX__)
  if(NOT ZOR_LINKS_GLIBC_AND_LIBSTDCXX)
    message(STATUS "No notices file: the programs are linked with other libraries than glibc and libstdc++")
    return()
  endif()
  zor_debian_sources(c_library glibc libc.a)
  zor_debian_sources(cxx_library "gcc-[0-9]+" libstdc++.a libgcc.a libgcc_eh.a)
  zor_notice_source(ZOR_NOTICE_C_LIBRARY ${c_library})
  zor_notice_source(ZOR_NOTICE_CXX_LIBRARY ${cxx_library})
  if(c_library AND cxx_library)
    set(ZOR_BUILT_USING ${c_library} ${cxx_library})
    list(REMOVE_DUPLICATES ZOR_BUILT_USING)
    list(SORT ZOR_BUILT_USING)
    list(JOIN ZOR_BUILT_USING ", " ZOR_BUILT_USING)
  endif()
  file(READ ${ZOR_NOTICES_DIR}/LGPL-2.1.txt ZOR_LGPL_TEXT)
  string(REGEX REPLACE "\n+$" "" ZOR_LGPL_TEXT "${ZOR_LGPL_TEXT}")
  set(ZOR_NOTICES ${PROJECT_BINARY_DIR}/NOTICES)
  configure_file(${ZOR_NOTICES_DIR}/linux.txt.in ${ZOR_NOTICES} @ONLY)

  zor_dep5_text(ZOR_GCC_EXCEPTION_DEP5 ${ZOR_NOTICES_DIR}/gcc-runtime-library-exception-3.1.txt)
  configure_file(${ZOR_DEBIAN_DIR}/copyright-static-linking.in
                 ${PROJECT_BINARY_DIR}/copyright-static-linking @ONLY)
  file(READ ${ZOR_DEBIAN_DIR}/copyright project_copyright)
  file(READ ${PROJECT_BINARY_DIR}/copyright-static-linking linked_copyright)
  file(WRITE ${PROJECT_BINARY_DIR}/copyright.new "${project_copyright}${linked_copyright}")
  set(ZOR_COPYRIGHT ${PROJECT_BINARY_DIR}/copyright)
  configure_file(${PROJECT_BINARY_DIR}/copyright.new ${ZOR_COPYRIGHT} COPYONLY)
elseif(MINGW)
  zor_libraries_are(ZOR_LINKS_MINGW_AND_LIBSTDCXX __MINGW64_VERSION_MAJOR __GLIBCXX__)
  if(NOT ZOR_LINKS_MINGW_AND_LIBSTDCXX)
    message(STATUS "No notices file: the programs are linked with other libraries than MinGW-w64's and libstdc++")
    return()
  endif()
  zor_debian_sources(windows_runtime mingw-w64 libmingwex.a)
  zor_debian_sources(cxx_library "gcc-[0-9]+" libstdc++.a libgcc.a libgcc_eh.a)
  zor_notice_source(ZOR_NOTICE_WINDOWS_RUNTIME ${windows_runtime})
  zor_notice_source(ZOR_NOTICE_CXX_LIBRARY ${cxx_library})
  set(ZOR_NOTICES ${PROJECT_BINARY_DIR}/NOTICES.txt)
  configure_file(${ZOR_NOTICES_DIR}/windows.txt.in ${ZOR_NOTICES} @ONLY)
else()
  message(STATUS "No notices file: none describes the libraries that a static link puts in the programs on ${CMAKE_SYSTEM_NAME}")
endif()
