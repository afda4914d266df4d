# Our DLLs as shared libraries, and the programs that load them.
#
# kestrel_add_dll(<target> SOURCES <files or $<TARGET_OBJECTS:...>...>
#                 ENTRY <function> HEADERS <headers declaring them...>
#                 EXPORTS <name[@ordinal]...> [PROCEDURES <name...>] [VERSION a.b.c.d]
#                 [ARCHIVES <static product libraries...>] [LIBS <outside libraries...>]
#                 [IN_PROCESS <static library with the same code>])
# Builds <target>.so, a module LoadLibrary maps from its file. Its image
# carries the module table the loader reads (platform/win32/base/
# module_files.cpp; one row is base/module_file_row.h): the exports by name
# and ordinal, the entry point, the procedures other programs may be pointed
# at (a global hook's procedure) and the version. Only the exports and the
# table are visible outside the library; its own code binds to itself. It
# links none of the platform: its calls into it resolve in the program that
# loads it, so a process keeps one copy of the platform's state. ARCHIVES are
# product libraries whose code goes into the module (only the objects it
# uses), without their links.
# IN_PROCESS names the static library in-process tests link the same code
# through: the same list then gives <target>_module_definition, a library
# with `w32sim::ModuleDefinition <target>ModuleDefinition()` (header
# <target>_module_definition.h), the module as the machine's module table
# holds it, its path left to whoever registers it.
#
# kestrel_module_host(<program or library>)
# A program that may load our DLLs (or every program linking the library):
# it carries every object of the platform libraries (kestrel_win32 and what
# it links, kestrel_detours) and exports them to the modules it loads.

function(kestrel_add_dll target)
  cmake_parse_arguments(ARG "" "ENTRY;VERSION;IN_PROCESS" "SOURCES;HEADERS;EXPORTS;PROCEDURES;ARCHIVES;LIBS" ${ARGN})
  if(NOT ARG_ENTRY OR NOT ARG_HEADERS)
    message(FATAL_ERROR "kestrel_add_dll(${target}): a DLL needs its ENTRY and the HEADERS declaring what it exports")
  endif()
  set(rows "")
  set(globals "kestrel_module_table;")
  set(includes "")
  # The in-process module definition's parts.
  set(exports "")
  set(ordinals "")
  set(procedures "")
  set(version "")
  foreach(header ${ARG_HEADERS})
    string(APPEND includes "#include \"${header}\"\n")
  endforeach()
  foreach(export ${ARG_EXPORTS})
    set(ordinal 0)
    if(export MATCHES "^([A-Za-z_][A-Za-z0-9_]*)@([1-9][0-9]*)$")
      set(export ${CMAKE_MATCH_1})
      set(ordinal ${CMAKE_MATCH_2})
    elseif(NOT export MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      message(FATAL_ERROR "kestrel_add_dll(${target}): export \"${export}\" is no name[@ordinal]")
    endif()
    string(APPEND rows "    {\"${export}\", ${ordinal}, Kind::kExport, reinterpret_cast<void*>(&${export})},\n")
    string(APPEND globals "${export};")
    string(APPEND exports "      {\"${export}\", w32sim::Export(&${export})},\n")
    if(NOT ordinal EQUAL 0)
      string(APPEND ordinals "      {${ordinal}, w32sim::Export(&${export})},\n")
    endif()
  endforeach()
  foreach(procedure ${ARG_PROCEDURES})
    string(APPEND rows "    {\"${procedure}\", 0, Kind::kProcedure, reinterpret_cast<void*>(&${procedure})},\n")
    string(APPEND procedures "      {\"${procedure}\", reinterpret_cast<FARPROC>(&${procedure})},\n")
  endforeach()
  string(APPEND rows "    {\"DllMain\", 0, Kind::kEntry, reinterpret_cast<void*>(&${ARG_ENTRY})},\n")
  if(ARG_VERSION)
    if(NOT ARG_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
      message(FATAL_ERROR "kestrel_add_dll(${target}): VERSION ${ARG_VERSION} is no a.b.c.d")
    endif()
    string(APPEND rows "    {\"${ARG_VERSION}\", 0, Kind::kVersion, nullptr},\n")
    set(words "${CMAKE_MATCH_1}, ${CMAKE_MATCH_2}, ${CMAKE_MATCH_3}, ${CMAKE_MATCH_4}")
    set(version "  module.version = w32sim::FileVersion{${words}, true, {{\"FileVersion\", \"${ARG_VERSION}\"}}};\n")
  endif()
  set(table ${CMAKE_CURRENT_BINARY_DIR}/${target}_module_table.cpp)
  file(GENERATE OUTPUT ${table} CONTENT
"// The module table of ${target} (written by cmake/KestrelModules.cmake).
${includes}
#include \"platform/win32/base/module_file_row.h\"

namespace {
using Kind = w32::detail::ModuleFileRowKind;
}  // namespace

extern \"C\" __attribute__((visibility(\"default\"))) const w32::detail::ModuleFileRow kestrel_module_table[] = {
${rows}    {nullptr, 0, Kind::kExport, nullptr},
};
")
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  file(GENERATE OUTPUT ${script} CONTENT "{\n  global: ${globals}\n  local: *;\n};\n")

  add_library(${target} SHARED ${ARG_SOURCES} ${table})
  set_target_properties(${target} PROPERTIES PREFIX "" LINK_DEPENDS ${script})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}
    $<TARGET_PROPERTY:kestrel_win32,INTERFACE_INCLUDE_DIRECTORIES>)
  target_link_options(${target} PRIVATE "LINKER:--version-script=${script}")
  foreach(archive ${ARG_ARCHIVES})
    target_link_libraries(${target} PRIVATE $<TARGET_FILE:${archive}>)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${archive},INTERFACE_INCLUDE_DIRECTORIES>)
    add_dependencies(${target} ${archive})
  endforeach()
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})

  if(ARG_IN_PROCESS)
    set(definition_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_module_definition)
    file(GENERATE OUTPUT ${definition_dir}/${target}_module_definition.h CONTENT
"// ${target} as the machine's module table holds it, from its kestrel_add_dll
// list (written by cmake/KestrelModules.cmake): its exports, ordinals,
// procedures, entry point and version. The path is the registrar's.
#pragma once
#include <w32sim/modules.h>

w32sim::ModuleDefinition ${target}ModuleDefinition();
")
    file(GENERATE OUTPUT ${definition_dir}/${target}_module_definition.cpp CONTENT
"// ${target}'s in-process module definition (written by cmake/KestrelModules.cmake).
#include \"${target}_module_definition.h\"
${includes}
w32sim::ModuleDefinition ${target}ModuleDefinition() {
  w32sim::ModuleDefinition module;
  module.exports = {
${exports}  };
  module.ordinals = {
${ordinals}  };
  module.procedures = {
${procedures}  };
  module.dllMain = &${ARG_ENTRY};
${version}  return module;
}
")
    add_library(${target}_module_definition STATIC ${definition_dir}/${target}_module_definition.cpp)
    target_include_directories(${target}_module_definition PUBLIC ${definition_dir} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target}_module_definition PUBLIC ${ARG_IN_PROCESS} kestrel_win32_controls)
  endif()
endfunction()

# The static libraries `target` links, itself included, found through its
# link properties (not through a list of files).
function(kestrel_static_closure target out)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue item)
    if(item MATCHES "^\\$<LINK_ONLY:([^>]+)>$")
      set(item ${CMAKE_MATCH_1})
    endif()
    if(NOT TARGET ${item} OR item IN_LIST seen)
      continue()
    endif()
    get_target_property(imported ${item} IMPORTED)
    if(imported)
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(type ${item} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${item} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface ${item} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    list(APPEND queue ${links})
  endwhile()
  set(archives "")
  foreach(item ${seen})
    get_target_property(type ${item} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND archives ${item})
    endif()
  endforeach()
  set(${out} ${archives} PARENT_SCOPE)
endfunction()

function(kestrel_module_host target)
  kestrel_static_closure(kestrel_win32 win32_archives)
  kestrel_static_closure(kestrel_detours detours_archives)
  set(archives ${win32_archives} ${detours_archives})
  list(REMOVE_DUPLICATES archives)
  set(files "")
  foreach(archive ${archives})
    list(APPEND files "$<TARGET_FILE:${archive}>")
  endforeach()
  list(JOIN files " " joined)
  # A program, or a library every program linking it becomes a host through.
  get_target_property(type ${target} TYPE)
  set(scope INTERFACE)
  if(type STREQUAL "EXECUTABLE")
    set(scope PRIVATE)
  endif()
  target_link_libraries(${target} ${scope} ${archives})
  target_link_options(${target} ${scope} "LINKER:--export-dynamic"
    "SHELL:-Wl,--whole-archive ${joined} -Wl,--no-whole-archive")
endfunction()
