# The one place that says which time the packages give their files: the
# SOURCE_DATE_EPOCH of the environment when it is set and not empty, else the
# time of the last commit, so that every build of one commit packs the same
# times.
#
# Included (by hooks/config.cmake, which cpack reads), it defines
# zor_source_date_epoch(). Run as a script,
#   cmake -DZOR_SOURCE_DIR=DIR -P source-date-epoch.cmake
# it prints the time for the source tree DIR, and fails when it cannot tell
# it (release/release.sh makes a whole release with it).

# Sets ENV{SOURCE_DATE_EPOCH} to the time of the last commit of `source_dir`
# unless it is set already; leaves it as it is when git cannot tell the time.
function(zor_source_date_epoch source_dir)
  if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    return()
  endif()
  execute_process(COMMAND git -C ${source_dir} log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
  if(result EQUAL 0 AND epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  zor_source_date_epoch(${ZOR_SOURCE_DIR})
  if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    message(FATAL_ERROR "cannot tell the time of the last commit of ${ZOR_SOURCE_DIR}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "$ENV{SOURCE_DATE_EPOCH}")
endif()
