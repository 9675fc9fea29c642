# 64-bit s390x Linux, with Debian's g++-s390x-linux-gnu: the one target that
# stores its words big-endian, most significant byte first, so that its tests
# show any reading or writing of a file that assumes the byte order of the
# machine. Tested only, never released.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(ZOR_CROSS_TRIPLET s390x-linux-gnu)
set(ZOR_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
