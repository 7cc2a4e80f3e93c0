# A fully static build against musl, for small devices: the executable needs
# nothing at run time, not even a dynamic loader.
#
# Debian ships musl's C toolchain (musl-tools) but no C++ one. The program
# needs only libstdc++'s headers, not its library, so C++ is compiled by g++
# against libstdc++'s headers and then musl's, and everything is linked by
# musl-gcc. Only the program and its test clients build this way, not the
# tests themselves (see the static and static-test presets).
find_program(DDNS_MUSL_GCC musl-gcc)
if(NOT DDNS_MUSL_GCC)
  message(FATAL_ERROR "The static build needs musl-gcc: apt-get install musl-tools")
endif()
set(CMAKE_C_COMPILER "${DDNS_MUSL_GCC}")
set(CMAKE_CXX_COMPILER g++)

execute_process(COMMAND g++ -dumpversion OUTPUT_VARIABLE gcc_version
                OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND g++ -print-multiarch OUTPUT_VARIABLE gnu_triple
                OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND g++ -print-file-name=include OUTPUT_VARIABLE gcc_include
                OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REPLACE "-gnu" "-musl" musl_triple "${gnu_triple}")
set(header_dirs
  "/usr/include/c++/${gcc_version}"
  "/usr/include/${gnu_triple}/c++/${gcc_version}"
  "/usr/include/c++/${gcc_version}/backward"
  "/usr/include/${musl_triple}"
  "${gcc_include}")
set(flags "-nostdinc")
foreach(dir IN LISTS header_dirs)
  string(APPEND flags " -isystem ${dir}")
endforeach()
string(APPEND flags " -include ${CMAKE_CURRENT_LIST_DIR}/musl_glibc_prereq.h")
set(CMAKE_CXX_FLAGS_INIT "${flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CXX_LINK_EXECUTABLE
    "${DDNS_MUSL_GCC} <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
