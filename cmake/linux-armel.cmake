# 32-bit ARM Linux with software floating point (armel), with Debian's
# g++-arm-linux-gnueabi. Its code is for ARMv5TE, so it runs on ARMv6 boards
# (Raspberry Pi Zero and 1), where armhf code, which is ARMv7, crashes.
set(CMAKE_SYSTEM_PROCESSOR armv5tel)
set(ZOR_CROSS_TRIPLET arm-linux-gnueabi)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
