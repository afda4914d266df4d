# kestrel_add_gtest(<name> SOURCES <files...> [LIBS <targets...>])
# Builds one GoogleTest program and registers its cases with CTest; each case
# runs as a CTest entry of its own, in a process of its own.
#
# kestrel_add_test_folder(<name> [RECURSE] [SOURCES <files...>] [LIBS <targets...>])
# One program of every *_test.cpp in the calling folder (and its subfolders
# with RECURSE) plus the folder's shared sources. Links of the whole system
# cost more than anything else in the build, so a folder links once, not once
# per test file; the cases still run one per process.
include(CTest)
if(KESTREL_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# How the test programs' own files are compiled. The cases' code is built
# for a quick compile: the code under test keeps its optimisation, the
# tests' half of the build takes half the time, and line tables still place
# a failure. The Debug build keeps full debug information and compiles the
# cases unoptimised, whatever level the code under test is built at.
function(kestrel_test_code_options name)
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${name} PRIVATE -O0)
  else()
    target_compile_options(${name} PRIVATE -Og -g1)
  endif()
  # In the sanitizer build the code under test carries the fuzzers' coverage
  # feedback; the cases' own code needs none.
  if(KESTREL_FUZZ)
    target_compile_options(${name} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
endfunction()

# gcc's precompiled header does not depend on the build folder, clang's
# records it: with clang the compiler cache could not serve the test files
# to a clone in another folder, so clang builds them without (about a
# second more a file, against most of the build on a warm cache).
set(KESTREL_TEST_HEADER_PRECOMPILED OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(KESTREL_TEST_HEADER_PRECOMPILED ON)
endif()

# GoogleTest and the standard headers test files include, precompiled once
# for every test program by a program compiled as they are (a precompiled
# header is used only with the flags it was made with).
function(kestrel_add_test_header_owner)
  if(NOT KESTREL_TEST_HEADER_PRECOMPILED)
    return()
  endif()
  add_executable(kestrel_test_header ${PROJECT_SOURCE_DIR}/tests/support/test_header_owner.cpp)
  target_link_libraries(kestrel_test_header PRIVATE kestrel_test_support GTest::gtest GTest::gtest_main GTest::gmock)
  target_precompile_headers(kestrel_test_header PRIVATE <gtest/gtest.h> <algorithm> <atomic> <chrono> <cmath>
    <complex> <cstring> <filesystem> <functional> <memory> <numbers> <random> <span> <string> <thread> <vector>)
  kestrel_test_code_options(kestrel_test_header)
endfunction()

function(kestrel_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # A library the program names that is not made is an error of the
  # configure, not a missing -l at link time.
  set_property(TARGET ${name} PROPERTY LINK_LIBRARIES_ONLY_TARGETS ON)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kestrel_test_support GTest::gtest GTest::gtest_main GTest::gmock)
  if(KESTREL_TEST_HEADER_PRECOMPILED)
    target_precompile_headers(${name} REUSE_FROM kestrel_test_header)
  endif()
  kestrel_test_code_options(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)
endfunction()

function(kestrel_add_test_folder name)
  cmake_parse_arguments(ARG "RECURSE" "" "SOURCES;LIBS" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  else()
    file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  kestrel_add_gtest(${name} SOURCES ${test_sources} ${ARG_SOURCES} LIBS ${ARG_LIBS})
endfunction()

# kestrel_run_serially(<case names...>)
# Cases that check a stream played in real time between two programs for
# gaps: CTest runs them with no other case beside them, so a loaded machine
# (the sanitizer build on every core) does not starve the stream. Call once
# per folder, with all its such cases, after the folder's test program: the
# cases exist once it has listed them.
function(kestrel_run_serially)
  set(content "")
  foreach(case ${ARGN})
    string(APPEND content "set_tests_properties(\"${case}\" PROPERTIES RUN_SERIAL TRUE)\n")
  endforeach()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/run_serially.cmake)
  file(WRITE ${file} "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# kestrel_test_program_path(<test program> <macro> <program>)
# Defines <macro> as <program>'s path relative to the test program's folder,
# for ktest::ProgramBesideTests: an absolute path would put the build folder
# into the compile line of every file of the test program, and the compiler
# cache would serve none of them to a clone in another folder.
function(kestrel_test_program_path test macro program)
  target_compile_definitions(${test} PRIVATE
    ${macro}="$<PATH:RELATIVE_PATH,$<TARGET_FILE:${program}>,$<TARGET_FILE_DIR:${test}>>")
  add_dependencies(${test} ${program})
endfunction()
