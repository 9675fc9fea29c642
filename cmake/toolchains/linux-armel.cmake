# 32-bit ARM Linux with software floating point (armel), with Debian's
# g++-arm-linux-gnueabi. Its code is for ARMv5TE, so it runs on every 32-bit
# ARM, the ARMv6 of the Raspberry Pi Zero and 1 among them. The armhf preset
# builds the same code (linux-armhf.cmake).
set(CMAKE_SYSTEM_PROCESSOR armv5tel)
set(ZOR_CROSS_TRIPLET arm-linux-gnueabi)
set(ZOR_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
