# Shared part of the toolchain files for Linux on other processors, with
# Debian's cross compilers: the file that includes this one sets
# ZOR_CROSS_TRIPLET (such as aarch64-linux-gnu), CMAKE_SYSTEM_PROCESSOR and
# ZOR_CROSS_QEMU, the qemu-user program that runs the target's code here.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${ZOR_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ZOR_CROSS_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${ZOR_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The unit tests run under qemu-user (ctest, and the listing of their cases).
# A dynamically linked test finds the target's libraries where Debian's cross
# packages put them. On ARM, QEMU_CPU chooses the processor (the test presets
# set it); qemu's own default is its newest.
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZOR_CROSS_QEMU} -L /usr/${ZOR_CROSS_TRIPLET})
