# Shared part of the toolchain files for Linux on other processors, with
# Debian's cross compilers: the file that includes this one sets
# ZOR_CROSS_TRIPLET (such as aarch64-linux-gnu) and CMAKE_SYSTEM_PROCESSOR.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${ZOR_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ZOR_CROSS_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${ZOR_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
