# 32-bit ARM Linux systems that call themselves armhf (Debian, Raspberry Pi
# OS), built as the armel programs are: with Debian's g++-arm-linux-gnueabi,
# for ARMv5TE. 32-bit Raspberry Pi OS is armhf on every Pi, but the Pi Zero
# and 1 have an ARMv6 processor, where the ARMv7 code of Debian's armhf
# compiler and libraries dies at its first instruction. The programs are
# static, so the float ABI of the system does not reach them, and ARMv5TE
# code runs on every 32-bit ARM Linux. Only the package architecture differs.
set(CMAKE_SYSTEM_PROCESSOR armv5tel)
set(ZOR_CROSS_TRIPLET arm-linux-gnueabi)
set(ZOR_PACKAGE_ARCHITECTURE armhf)
set(ZOR_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
