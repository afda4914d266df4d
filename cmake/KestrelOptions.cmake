# Compiler settings shared by every target.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

option(KESTREL_BUILD_TESTS "Build the unit and system tests" ON)
option(KESTREL_BUILD_BENCH "Build the benchmarks" ON)
option(KESTREL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(KESTREL_FUZZ "Build the libFuzzer targets in fuzz/ (clang only)" OFF)
# A sanitized test program takes about 0.4 s to start and to check for leaks
# at exit, more than most cases take to run: the sanitizer build runs each
# fixture's cases in one process, the normal build each case alone.
option(KESTREL_TEST_PER_FIXTURE "Run each test fixture's cases in one process" OFF)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

# The compiler cache is shared by every checkout on the machine: paths below
# the source root are hashed relative to it and the build folder is left out
# of the hash, so a fresh clone in another folder is served from the cache.
# The sloppiness lets it cache files compiled with the tests' precompiled
# header, which is written during the build. The inode cache keeps each
# header's hash while the file is unchanged: a hit no longer reads every
# header the file includes again (a warm build on two cores took half the time).
# The settings go to the cache through env(1): cmake's own "-E env" takes
# about 25 ms more to start, for every file of a build served from the cache.
find_program(KESTREL_CCACHE ccache)
find_program(KESTREL_ENV env)
if(KESTREL_CCACHE AND KESTREL_ENV)
  set(kestrel_launcher ${KESTREL_ENV}
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1 CCACHE_INODECACHE=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${KESTREL_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${kestrel_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${kestrel_launcher})
endif()
# Objects do not name the folder they were built in (debug info, __FILE__).
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)

# Programs load at a fixed address: a position-independent program applies
# about two million relocations at every start, and every test case is a
# program start of its own (a third of a second each under the sanitizers).
add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)

# lld links a test program of the whole system in a third of the time the
# default linker takes; links are never served from the compiler cache.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld KESTREL_HAS_LLD)
if(KESTREL_HAS_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# The optimised build keeps line tables and function names (a failure's
# file and line, a crash's backtrace) but not where each variable lives:
# that part of the debug information took a quarter to a third of an
# optimised file's compile. The Debug build keeps it whole.
add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)

# Reproducible floating point: no fast-math, no fused multiply-add contraction,
# so the signal code gives the same bits on every build.
add_compile_options(-Wall -Wextra -ffp-contract=off -fno-fast-math)
# Some filter tables are computed at compile time; clang's default budget for
# constant evaluation is smaller than gcc's.
add_compile_options($<$<CXX_COMPILER_ID:Clang>:-fconstexpr-steps=100000000>)
# Pool tags are written as four-character constants, as driver code does.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-multichar>)
add_compile_options($<$<COMPILE_LANGUAGE:C>:-Wno-multichar>)

if(KESTREL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(KESTREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KESTREL_FUZZ needs clang (configure with CC=clang CXX=clang++)")
  endif()
  # Coverage feedback in every object; the fuzzer's main only in fuzz/.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

find_package(Threads REQUIRED)
