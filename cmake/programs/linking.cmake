# How the programs are linked. Statically, wherever the platform allows it, so
# that no dynamic loader runs at start-up and a binary can be copied to
# another machine of its kind; dynamically elsewhere. Apple's linker refuses
# static programs, and some compilers lack the static libraries.
#
# Two variables, one asked and one decided:
# - ZOR_STATIC_LINK (cache, set by the user): what is asked. AUTO (a test link
#   decides), ON (stop configure when it cannot work) or OFF.
# - ZOR_LINKS_STATICALLY (set here, read by program.cmake, notices.cmake and
#   packaging.cmake): what was decided, TRUE or FALSE. Nothing else decides
#   how to link.
set(ZOR_STATIC_LINK AUTO CACHE STRING "Link the programs statically: AUTO, ON or OFF")
set_property(CACHE ZOR_STATIC_LINK PROPERTY STRINGS AUTO ON OFF)

include(CheckCXXSourceCompiles)

# Sets `result` to whether a static program can be linked here, and `reason`
# to why not. The test link's result is cached as ZOR_CAN_LINK_STATICALLY.
function(zor_check_static_link result reason)
  if(APPLE)
    set(${result} FALSE PARENT_SCOPE)
    set(${reason} "Apple's linker does not link static programs" PARENT_SCOPE)
    return()
  endif()
  set(CMAKE_REQUIRED_LINK_OPTIONS -static)
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles("#include <cstdio>\nint main() { return std::puts(\"\"); }"
                            ZOR_CAN_LINK_STATICALLY)
  set(${result} ${ZOR_CAN_LINK_STATICALLY} PARENT_SCOPE)
  set(${reason} "the compiler cannot link a static program here (a test link with -static failed)"
      PARENT_SCOPE)
endfunction()

string(TOUPPER "${ZOR_STATIC_LINK}" zor_static_link_asked)
if(zor_static_link_asked STREQUAL "AUTO")
  zor_check_static_link(ZOR_LINKS_STATICALLY zor_static_reason)
  if(ZOR_LINKS_STATICALLY)
    message(STATUS "Linking the programs statically")
  else()
    message(STATUS "Linking the programs dynamically: ${zor_static_reason}")
  endif()
elseif(ZOR_STATIC_LINK)
  zor_check_static_link(ZOR_LINKS_STATICALLY zor_static_reason)
  if(NOT ZOR_LINKS_STATICALLY)
    message(FATAL_ERROR "ZOR_STATIC_LINK is ON, but ${zor_static_reason}. "
                        "Configure with -DZOR_STATIC_LINK=AUTO (or OFF) to link dynamically.")
  endif()
  message(STATUS "Linking the programs statically")
else()
  set(ZOR_LINKS_STATICALLY FALSE)
  message(STATUS "Linking the programs dynamically: ZOR_STATIC_LINK is OFF")
endif()
