# The standard headers the product's files include, precompiled once for
# every library of the product (gcc only: clang's precompiled header records
# the build folder, see KestrelTesting.cmake). Parsing them was about a fifth
# of an optimised platform file's compile. A file that forgets one of these
# headers still fails in the clang build, which parses every header itself.
set(KESTREL_PRODUCT_HEADER_PRECOMPILED OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(KESTREL_PRODUCT_HEADER_PRECOMPILED ON)
endif()

function(kestrel_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    kestrel_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# kestrel_precompile_product_headers(<folders...>): every library made in
# these folders reuses the one header; a library with compile options of its
# own (another optimisation level) keeps parsing the headers, since a
# precompiled header serves only the flags it was made with. Programs are
# position-independent executables, not libraries, and keep parsing too.
function(kestrel_precompile_product_headers)
  if(NOT KESTREL_PRODUCT_HEADER_PRECOMPILED)
    return()
  endif()
  add_library(kestrel_product_header STATIC ${PROJECT_SOURCE_DIR}/cmake/product_header_owner.cpp)
  target_precompile_headers(kestrel_product_header PRIVATE <algorithm> <array> <atomic> <chrono> <cmath> <cstdint>
    <cstdio> <cstdlib> <cstring> <deque> <functional> <map> <memory> <mutex> <optional> <set> <string> <string_view>
    <unordered_map> <utility> <vector>)
  # What every target has from the top folder's add_compile_options.
  get_property(common DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY COMPILE_OPTIONS)
  foreach(folder ${ARGN})
    kestrel_targets_below(${PROJECT_SOURCE_DIR}/${folder} targets)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      get_target_property(options ${target} COMPILE_OPTIONS)
      get_target_property(imported ${target} IMPORTED)
      if(type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$" AND "${options}" STREQUAL "${common}" AND NOT imported)
        target_precompile_headers(${target} REUSE_FROM kestrel_product_header)
      endif()
    endforeach()
  endforeach()
endfunction()
