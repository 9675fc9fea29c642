# The processor a package is for: sets ZOR_PACKAGE_ARCHITECTURE, in Debian's
# words (the .deb and the archives' names), and ZOR_RPM_ARCHITECTURE, in
# RPM's. Taken from the target (the compiler's library architecture), never
# from the build machine; a toolchain file may name it instead
# (toolchains/linux-armhf.cmake: armel code for armhf systems).
set(ZOR_DEBIAN_ARCHITECTURES x86_64-linux-gnu=amd64 aarch64-linux-gnu=arm64
                             arm-linux-gnueabihf=armhf arm-linux-gnueabi=armel i386-linux-gnu=i386)
# The same in the words of RPM.
set(ZOR_RPM_ARCHITECTURES amd64=x86_64 arm64=aarch64 armhf=armv7hl armel=armv5tel i386=i686)

# Sets `result` to what `key` maps to in a list of KEY=VALUE pairs; leaves it
# as it is when the key is not there.
function(zor_map_lookup pairs key result)
  foreach(pair ${pairs})
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 name)
    if(key STREQUAL name)
      list(GET pair 1 value)
      set(${result} ${value} PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

if(NOT ZOR_PACKAGE_ARCHITECTURE)
  set(ZOR_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
  zor_map_lookup("${ZOR_DEBIAN_ARCHITECTURES}" "${CMAKE_CXX_LIBRARY_ARCHITECTURE}"
                 ZOR_PACKAGE_ARCHITECTURE)
endif()
set(ZOR_RPM_ARCHITECTURE ${ZOR_PACKAGE_ARCHITECTURE})
zor_map_lookup("${ZOR_RPM_ARCHITECTURES}" "${ZOR_PACKAGE_ARCHITECTURE}" ZOR_RPM_ARCHITECTURE)
