# A fully static build against musl, for small devices: the executable needs
# nothing at run time, not even a dynamic loader. For the host, or for the
# CPU named by DDNS_STATIC_TRIPLE, Debian's name of its GNU compiler (such as
# aarch64-linux-gnu or arm-linux-gnueabi).
#
# Debian ships musl's C library for most CPUs (musl-dev, through multiarch
# for another CPU) but no C++ toolchain. The program needs only libstdc++'s
# headers, not its library, so C++ is compiled by Debian's g++ for the target
# against libstdc++'s headers and then musl's, and everything is linked by
# that compiler's gcc with musl's specs.
#
# Where Debian has no musl for a CPU, or only one built for later cores
# than a device's (MIPS is hard-float or missing; i386's needs a Pentium
# Pro), musl is built from Debian's own source package with the CPU's
# flags, once per machine, into a cache (see build-musl):
# DDNS_STATIC_MUSL=source. DDNS_STATIC_CPU_FLAGS are the compiler's flags
# for the device's CPU (such as -march=mips32 -msoft-float), given to musl
# and to the program alike.
set(DDNS_STATIC_TRIPLE "" CACHE STRING
    "Debian's triple of the target's compiler, such as aarch64-linux-gnu; empty for the host")
# The compiler checks run in projects of their own, which must see it too.
set(DDNS_STATIC_CPU_FLAGS "" CACHE STRING
    "The compiler's flags for the device's CPU, such as -march=mips32 -msoft-float")
set(DDNS_STATIC_MUSL "package" CACHE STRING
    "Where musl comes from: package (Debian's musl-dev), or source (built with the CPU's flags)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DDNS_STATIC_TRIPLE DDNS_STATIC_CPU_FLAGS DDNS_STATIC_MUSL)

if(DDNS_STATIC_TRIPLE)
  set(triple "${DDNS_STATIC_TRIPLE}")
  string(REGEX MATCH "^[^-]+" cpu "${triple}")
  set(CMAKE_SYSTEM_NAME Linux)
  set(CMAKE_SYSTEM_PROCESSOR "${cpu}")
  set(gcc "${triple}-gcc")
else()
  execute_process(COMMAND g++ -print-multiarch OUTPUT_VARIABLE triple
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX MATCH "^[^-]+" cpu "${triple}")
  set(gcc gcc)
endif()
string(REGEX REPLACE "gcc$" "g++" gxx "${gcc}")
find_program(DDNS_STATIC_GXX_PATH "${gxx}")
if(NOT DDNS_STATIC_GXX_PATH)
  message(FATAL_ERROR "The static build for ${cpu} needs ${gxx}: apt-get install g++-${triple}")
endif()
set(CMAKE_C_COMPILER "${gcc}")
set(CMAKE_CXX_COMPILER "${gxx}")

separate_arguments(cpu_flags UNIX_COMMAND "${DDNS_STATIC_CPU_FLAGS}")
list(JOIN cpu_flags " " cpu_flags_line)
set(flags "${cpu_flags_line}")
if(DDNS_STATIC_MUSL STREQUAL "source")
  # Built once per machine, in a cache that every build shares.
  execute_process(COMMAND "${CMAKE_CURRENT_LIST_DIR}/build-musl" "${triple}" ${cpu_flags}
                  OUTPUT_VARIABLE musl OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE built)
  if(NOT built EQUAL 0)
    message(FATAL_ERROR "musl for ${triple} (${cpu_flags_line}) did not build")
  endif()
  set(musl_include "${musl}/include")
  set(musl_specs "${musl}/lib/musl-gcc.specs")
  if(cpu_flags_line MATCHES "-msoft-float")
    # No FPU: libgcc's objects are marked hard-float, but the program uses
    # none of their floating point (see HACKING.md), so the linker's one
    # warning about the mix is quieted.
    set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--no-warn-mismatch")
  endif()
elseif(NOT DDNS_STATIC_MUSL STREQUAL "package")
  message(FATAL_ERROR "DDNS_STATIC_MUSL is package or source, not ${DDNS_STATIC_MUSL}")
else()
  string(REPLACE "-gnu" "-musl" musl_triple "${triple}")
  set(musl_include "/usr/include/${musl_triple}")
  set(musl_specs "/usr/lib/${musl_triple}/musl-gcc.specs")
  if(NOT EXISTS "${musl_specs}")
    if(DDNS_STATIC_TRIPLE)
      set(hint "dpkg --add-architecture ARCH && apt-get install musl-dev:ARCH")
    else()
      set(hint "apt-get install musl-tools")
    endif()
    message(FATAL_ERROR "The static build for ${cpu} needs musl (${musl_specs}): ${hint}")
  endif()
endif()

# libstdc++'s headers are where the compiler itself looks for them.
execute_process(COMMAND "${gxx}" -x c++ -E -v /dev/null OUTPUT_QUIET ERROR_VARIABLE search)
string(REGEX MATCH "search starts here:\n(.*)End of search list" search "${search}")
string(REGEX MATCHALL "[^ \n]+/c\\+\\+/[^ \n]+" cxx_header_dirs "${CMAKE_MATCH_1}")
execute_process(COMMAND "${gxx}" -print-file-name=include OUTPUT_VARIABLE gcc_include
                OUTPUT_STRIP_TRAILING_WHITESPACE)
set(header_dirs ${cxx_header_dirs} "${musl_include}" "${gcc_include}")
string(APPEND flags " -nostdinc")
foreach(dir IN LISTS header_dirs)
  string(APPEND flags " -isystem ${dir}")
endforeach()
string(APPEND flags " -include ${CMAKE_CURRENT_LIST_DIR}/musl_glibc_prereq.h")
# Every byte counts on a router's flash. The program never throws and never
# unwinds, so it needs no unwind tables; each function and object in a
# section of its own lets the linker drop what nothing uses.
string(APPEND flags " -fno-exceptions -fno-asynchronous-unwind-tables -fno-unwind-tables"
                    " -ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "${flags}")
set(CMAKE_C_FLAGS_INIT "${cpu_flags_line} -specs ${musl_specs}")
# musl applies RELRO only in its dynamic loader, which a static executable
# does not have: the segment would be padding to a page boundary, 64 KiB on
# aarch64.
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -static -Wl,--gc-sections -Wl,-z,norelro")
set(CMAKE_CXX_LINK_EXECUTABLE
    "${gcc} -specs ${musl_specs} <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
