# Run by cpack on each package it made: rewritten so that every build of one
# commit gives the same bytes (see normalise-package.py).
find_program(ZOR_PYTHON NAMES python3 python REQUIRED)
# The Debian package also gets its Built-Using field here, as CPack has no
# setting for it.
execute_process(COMMAND ${ZOR_PYTHON} ${CPACK_ZOR_SOURCE_DIR}/cmake/packaging/normalise-package.py
                        "--built-using=${CPACK_ZOR_BUILT_USING}" ${CPACK_PACKAGE_FILES}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the packages could not be made reproducible")
endif()
