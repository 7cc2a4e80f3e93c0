# Cross build with one of Debian's cross compilers (g++-<triple>), for the
# target named by DDNS_CROSS_TRIPLE, such as s390x-linux-gnu or
# arm-linux-gnueabihf. Programs built for the target, the tests among them,
# run under qemu-user, when it is installed, with the target's libraries from
# /usr/<triple>.
set(DDNS_CROSS_TRIPLE "" CACHE STRING "Debian's name of the target, such as s390x-linux-gnu")
if(DDNS_CROSS_TRIPLE STREQUAL "")
  message(FATAL_ERROR "Set DDNS_CROSS_TRIPLE to the target, such as s390x-linux-gnu")
endif()
# The compiler checks run in projects of their own, which must see it too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DDNS_CROSS_TRIPLE)
string(REGEX MATCH "^[^-]+" target_cpu "${DDNS_CROSS_TRIPLE}")
# qemu names the 32-bit ARM emulator after the architecture, not the CPU.
string(REGEX REPLACE "^arm.*" "arm" qemu_cpu "${target_cpu}")

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR "${target_cpu}")
set(CMAKE_C_COMPILER "${DDNS_CROSS_TRIPLE}-gcc")
set(CMAKE_CXX_COMPILER "${DDNS_CROSS_TRIPLE}-g++")
set(CMAKE_FIND_ROOT_PATH "/usr/${DDNS_CROSS_TRIPLE}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Building needs no emulator; running the tests does (see tests/).
find_program(DDNS_QEMU "qemu-${qemu_cpu}" NO_CMAKE_FIND_ROOT_PATH)
# The target's libraries come from /usr/<triple> alone: the dynamic
# loader's LD_LIBRARY_PATH goes ahead of the machine's ld.so.cache, which
# names the target's multiarch libraries too when the machine has them
# (the Debian packages' cross builds install libc6:armhf), and those do not
# match the loader of /usr/<triple>.
if(DDNS_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${DDNS_QEMU}" -L "/usr/${DDNS_CROSS_TRIPLE}" -E LD_LIBRARY_PATH=/lib)
endif()
