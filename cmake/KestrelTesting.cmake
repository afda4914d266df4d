# kestrel_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [ALONE <file names...>])
# Builds one GoogleTest program and registers its cases with CTest; each case
# runs as a CTest entry of its own, in a process of its own (with
# KESTREL_TEST_PER_FIXTURE, each fixture's cases in one process, except the
# fixtures the folder names in KESTREL_TEST_FIXTURES_ONE_CASE_PER_PROCESS:
# their cases leave state behind that lives as long as the process).
#
# kestrel_add_test_folder(<name> [RECURSE] [SOURCES <files...>] [LIBS <targets...>] [ALONE <file names...>])
# One program of every *_test.cpp in the calling folder (and its subfolders
# with RECURSE) plus the folder's shared sources. Links of the whole system
# cost more than anything else in the build, so a folder links once, not once
# per test file; the cases still run one per process. Its test files are
# compiled in batches (kestrel_test_batches below), those named in ALONE
# each on its own.
include(CTest)
if(KESTREL_BUILD_TESTS)
  find_package(GTest REQUIRED)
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

# Test files are compiled a few to a unit: they share most of what they
# include (GoogleTest, the platform, the code under test), and parsing it
# once per batch instead of once per file is most of what a test file costs.
# The batch files include the test files by their path below the source root,
# so a batch compiles alike in every clone and the compiler cache serves it
# to a clone in another folder (CMake's own unity build names them by
# absolute path). Files that declare the same name at file level (a
# constant, a helper, a type, a macro) go to different batches.
set(KESTREL_TEST_BATCH_SIZE 8 CACHE STRING "Test files compiled together in one unit (1: each alone)")

# The names a test file declares at file level: the lines that start in the
# first column, as the tests are written, other than the cases themselves.
# <usings>: the names it takes from elsewhere (using a::b::Name, and the
# names of the test headers it includes, as <header>::Name), which clash only
# with another file's own Name or with a Name taken from somewhere else.
# <namespaces_out>: the namespaces the file opens at file level.
function(kestrel_scan_file_level path names_out includes_out usings_out namespaces_out)
  file(READ ${path} text)
  # Keep the list operations below to whole lines.
  string(REGEX REPLACE "[][;\\]" " " text "${text}")
  # A declaration that goes on over lines is read as one line.
  string(REGEX REPLACE ",\n[ \t]+" ", " text "${text}")
  string(REGEX MATCHALL "\n[#A-Za-z][^\n]*" lines "${text}")
  set(names "")
  set(includes "")
  set(taken "")
  set(namespaces "")
  foreach(line ${lines})
    string(STRIP "${line}" line)
    set(name "")
    if(line MATCHES "^namespace +([A-Za-z_][A-Za-z0-9_:]*)")
      list(APPEND namespaces ${CMAKE_MATCH_1})
    endif()
    if(line MATCHES "^#define +([A-Za-z_][A-Za-z0-9_]*)")
      set(name ${CMAKE_MATCH_1})
    elseif(line MATCHES "^#include +\"(tests/[^\"]*)\"")
      list(APPEND includes ${CMAKE_MATCH_1})
    elseif(line MATCHES "^using +([A-Za-z0-9_:]*::[A-Za-z_][A-Za-z0-9_]*) *$")
      list(APPEND taken ${CMAKE_MATCH_1})
    elseif(line MATCHES "^#|^namespace|^template|^return|^using namespace|^static_assert|^extern|^[A-Z_0-9]+\\(")
    elseif(line MATCHES "^(struct|class|union|enum class|enum struct|enum) +([A-Za-z_][A-Za-z0-9_]*)")
      set(name ${CMAKE_MATCH_2})
    elseif(line MATCHES "^using +([A-Za-z_][A-Za-z0-9_]*) *=")
      set(name ${CMAKE_MATCH_1})
    elseif(line MATCHES "^[^(={]*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*) *[(={]")
      set(name ${CMAKE_MATCH_1})
    endif()
    if(name AND NOT name STREQUAL "main")
      list(APPEND names ${name})
    endif()
    # The further names of a constant declared with others: a = 1, b = 2.
    if(line MATCHES "^(static +|inline +)*(constexpr|const) ")
      string(REGEX MATCHALL ", *[A-Za-z_][A-Za-z0-9_]* *=[^=]" more "${line}")
      foreach(m ${more})
        string(REGEX REPLACE "^, *([A-Za-z_][A-Za-z0-9_]*).*" "\\1" m "${m}")
        list(APPEND names ${m})
      endforeach()
    endif()
  endforeach()
  set(${names_out} ${names} PARENT_SCOPE)
  set(${includes_out} ${includes} PARENT_SCOPE)
  set(${usings_out} ${taken} PARENT_SCOPE)
  set(${namespaces_out} ${namespaces} PARENT_SCOPE)
endfunction()

function(kestrel_file_level_names path out usings)
  kestrel_scan_file_level(${path} names includes own_taken own_namespaces)
  set(taken "")
  # The test headers it includes, and theirs.
  set(seen "")
  while(includes)
    list(POP_FRONT includes header)
    if(header IN_LIST seen OR NOT EXISTS ${PROJECT_SOURCE_DIR}/${header})
      continue()
    endif()
    list(APPEND seen ${header})
    kestrel_scan_file_level(${PROJECT_SOURCE_DIR}/${header} header_names header_includes header_taken header_namespaces)
    foreach(n ${header_names})
      list(APPEND taken "${header}::${n}")
      # using ns::Name of a name the header declares in ns is that same name.
      foreach(ns ${header_namespaces})
        list(TRANSFORM own_taken REPLACE "^${ns}::${n}$" "${header}::${n}")
      endforeach()
    endforeach()
    list(APPEND includes ${header_includes})
  endwhile()
  list(APPEND taken ${own_taken})
  list(REMOVE_DUPLICATES names)
  list(REMOVE_DUPLICATES taken)
  set(${out} ${names} PARENT_SCOPE)
  set(${usings} ${taken} PARENT_SCOPE)
endfunction()

# kestrel_test_batches(<name> <out> SOURCES <files...> [ALONE <file names...>])
# ALONE: test files compiled on their own, e.g. ones whose headers cannot be
# included with their neighbours' headers.
function(kestrel_test_batches name out)
  cmake_parse_arguments(ARG "" "" "SOURCES;ALONE" ${ARGN})
  set(batched "")
  set(alone "")
  foreach(source ${ARG_SOURCES})
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(file_name ${path} NAME)
    if(path MATCHES "_test\\.cpp$" AND KESTREL_TEST_BATCH_SIZE GREATER 1 AND NOT file_name IN_LIST ARG_ALONE)
      list(APPEND batched ${path})
    else()
      list(APPEND alone ${source})
    endif()
  endforeach()
  list(SORT batched)
  # Each file goes to the first batch with room and none of its names.
  set(batches 0)
  foreach(path ${batched})
    kestrel_file_level_names(${path} names usings)
    set(chosen -1)
    set(index 0)
    while(index LESS batches AND chosen EQUAL -1)
      list(LENGTH batch_${index}_files count)
      if(count LESS KESTREL_TEST_BATCH_SIZE)
        set(free TRUE)
        foreach(n ${names})
          if(n IN_LIST batch_${index}_names OR n IN_LIST batch_${index}_taken)
            set(free FALSE)
          endif()
        endforeach()
        foreach(u ${usings})
          string(REGEX REPLACE ".*::" "" n ${u})
          if(n IN_LIST batch_${index}_names OR (n IN_LIST batch_${index}_taken AND NOT u IN_LIST batch_${index}_usings))
            set(free FALSE)
          endif()
        endforeach()
        if(free)
          set(chosen ${index})
        endif()
      endif()
      math(EXPR index "${index} + 1")
    endwhile()
    if(chosen EQUAL -1)
      set(chosen ${batches})
      set(batch_${chosen}_files "")
      set(batch_${chosen}_names "")
      set(batch_${chosen}_usings "")
      set(batch_${chosen}_taken "")
      math(EXPR batches "${batches} + 1")
    endif()
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
    list(APPEND batch_${chosen}_files ${relative})
    list(APPEND batch_${chosen}_names ${names})
    foreach(u ${usings})
      string(REGEX REPLACE ".*::" "" n ${u})
      list(APPEND batch_${chosen}_usings ${u})
      list(APPEND batch_${chosen}_taken ${n})
    endforeach()
  endforeach()
  set(units "")
  set(index 0)
  while(index LESS batches)
    set(content "// Generated: test files compiled as one unit.\n")
    foreach(relative ${batch_${index}_files})
      string(APPEND content "#include \"${relative}\"\n")
    endforeach()
    set(unit ${CMAKE_CURRENT_BINARY_DIR}/test_batches/${name}_${index}.cpp)
    file(CONFIGURE OUTPUT ${unit} CONTENT "${content}" @ONLY)
    list(APPEND units ${unit})
    math(EXPR index "${index} + 1")
  endwhile()
  set(${out} ${units} ${alone} PARENT_SCOPE)
  # A file given definitions or options of its own later in the folder would
  # lose them in a batch: the folder's end checks none was.
  if(batched)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL kestrel_check_batched_files [[${batched}]])")
  endif()
endfunction()

function(kestrel_check_batched_files files)
  foreach(path ${files})
    foreach(property COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
      get_source_file_property(value ${path} ${property})
      if(value)
        message(FATAL_ERROR "${path} has ${property} of its own but is compiled in a batch: name it in ALONE")
      endif()
    endforeach()
  endforeach()
endfunction()

function(kestrel_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ALONE" ${ARGN})
  kestrel_test_batches(${name} sources SOURCES ${ARG_SOURCES} ALONE ${ARG_ALONE})
  add_executable(${name} ${sources})
  # A library the program names that is not made is an error of the
  # configure, not a missing -l at link time.
  set_property(TARGET ${name} PROPERTY LINK_LIBRARIES_ONLY_TARGETS ON)
  if(KESTREL_TEST_BATCH_SIZE GREATER 1)
    # The batch files name the test files below the source root.
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kestrel_test_support GTest::gtest GTest::gtest_main GTest::gmock)
  if(KESTREL_TEST_HEADER_PRECOMPILED)
    target_precompile_headers(${name} REUSE_FROM kestrel_test_header)
  endif()
  kestrel_test_code_options(${name})
  # The entries are made as CTest starts, from the program's own list.
  set(case_per_process "*")
  if(KESTREL_TEST_PER_FIXTURE)
    set(case_per_process "${KESTREL_TEST_FIXTURES_ONE_CASE_PER_PROCESS}")
  endif()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_fixtures.cmake)
  file(GENERATE OUTPUT ${file} CONTENT
    "set(program \"$<TARGET_FILE:${name}>\")\nset(folder \"${CMAKE_CURRENT_BINARY_DIR}\")\nset(case_per_process \"${case_per_process}\")\nset(costs \"${KESTREL_TEST_COSTS}\")\nset(artifacts \"${PROJECT_BINARY_DIR}/test-artifacts\")\ninclude(\"${PROJECT_SOURCE_DIR}/cmake/KestrelFixtureTests.cmake\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# FOLDERS: the test files of these subfolders instead of this folder's own
# (folders whose tests need the same libraries share a program: their files
# share batches and one link).
function(kestrel_add_test_folder name)
  cmake_parse_arguments(ARG "RECURSE" "" "SOURCES;LIBS;ALONE;FOLDERS" ${ARGN})
  if(ARG_FOLDERS)
    set(test_sources "")
    foreach(folder ${ARG_FOLDERS})
      file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp)
      if(NOT found)
        message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${folder} has no test files")
      endif()
      list(APPEND test_sources ${found})
    endforeach()
  elseif(ARG_RECURSE)
    file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  else()
    file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  kestrel_add_gtest(${name} SOURCES ${test_sources} ${ARG_SOURCES} LIBS ${ARG_LIBS} ALONE ${ARG_ALONE})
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
    string(REGEX REPLACE "\\..*$" "" fixture "${case}")
    if(KESTREL_TEST_PER_FIXTURE AND NOT fixture IN_LIST KESTREL_TEST_FIXTURES_ONE_CASE_PER_PROCESS)
      # The entry is the case's fixture, which then runs with nothing beside it.
      set(case "${fixture}")
    endif()
    string(APPEND content "set_tests_properties(\"${case}\" PROPERTIES RUN_SERIAL TRUE)\n")
  endforeach()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/run_serially.cmake)
  file(WRITE ${file} "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# kestrel_path_beside_program(<program> <macro> <path>)
# Defines <macro> as <path> relative to <program>'s own folder, which the
# program resolves from where it runs (ktest::ProgramBesideTests): an
# absolute path would put the build or source folder into the compile line
# of every file of the program, and the compiler cache would serve none of
# them to a clone in another folder.
function(kestrel_path_beside_program program macro path)
  target_compile_definitions(${program} PRIVATE
    ${macro}="$<PATH:RELATIVE_PATH,${path},$<TARGET_FILE_DIR:${program}>>")
endfunction()

# kestrel_test_program_path(<test program> <macro> <program>)
# <macro> names <program> relative to the test program's folder, and the
# test program is built after it.
function(kestrel_test_program_path test macro program)
  kestrel_path_beside_program(${test} ${macro} $<TARGET_FILE:${program}>)
  add_dependencies(${test} ${program})
endfunction()
