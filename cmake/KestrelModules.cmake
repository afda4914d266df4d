# Our DLLs as shared libraries, and the programs that load them.
#
# kestrel_add_dll(<target> SOURCES <files or $<TARGET_OBJECTS:...>...>
#                 ENTRY <function> HEADERS <headers declaring them...>
#                 EXPORTS <name[@ordinal]...> [PROCEDURES <name...>] [VERSION a.b.c.d]
#                 [ARCHIVES <static product libraries...>] [LIBS <outside libraries...>])
# Builds <target>.so, a module LoadLibrary maps from its file. Its image
# carries the module table the loader reads (platform/win32/kernel32/
# module_files.cpp): the exports by name and ordinal, the entry point, the
# procedures other programs may be pointed at (a global hook's procedure) and
# the version. Only the exports and the table are visible outside the
# library; its own code binds to itself. It links none of the platform: its
# calls into it resolve in the program that loads it, so a process keeps one
# copy of the platform's state. ARCHIVES are product libraries whose code
# goes into the module (only the objects it uses), without their links.
#
# kestrel_module_host(<program or library>)
# A program that may load our DLLs (or every program linking the library):
# it carries every object of the platform libraries (kestrel_win32 and what
# it links, kestrel_detours) and exports them to the modules it loads.

function(kestrel_add_dll target)
  cmake_parse_arguments(ARG "" "ENTRY;VERSION" "SOURCES;HEADERS;EXPORTS;PROCEDURES;ARCHIVES;LIBS" ${ARGN})
  set(rows "")
  set(globals "kestrel_module_table;")
  set(includes "")
  foreach(header ${ARG_HEADERS})
    string(APPEND includes "#include \"${header}\"\n")
  endforeach()
  foreach(export ${ARG_EXPORTS})
    set(ordinal 0)
    if(export MATCHES "^([A-Za-z_][A-Za-z0-9_]*)@([0-9]+)$")
      set(export ${CMAKE_MATCH_1})
      set(ordinal ${CMAKE_MATCH_2})
    endif()
    string(APPEND rows "    {\"${export}\", ${ordinal}, 0, reinterpret_cast<void*>(&${export})},\n")
    string(APPEND globals "${export};")
  endforeach()
  foreach(procedure ${ARG_PROCEDURES})
    string(APPEND rows "    {\"${procedure}\", 0, 1, reinterpret_cast<void*>(&${procedure})},\n")
  endforeach()
  string(APPEND rows "    {\"DllMain\", 0, 2, reinterpret_cast<void*>(&${ARG_ENTRY})},\n")
  if(ARG_VERSION)
    string(APPEND rows "    {\"${ARG_VERSION}\", 0, 3, nullptr},\n")
  endif()
  set(table ${CMAKE_CURRENT_BINARY_DIR}/${target}_module_table.cpp)
  file(GENERATE OUTPUT ${table} CONTENT
"// The module table of ${target} (written by cmake/KestrelModules.cmake).
${includes}
#include <cstdint>

namespace {
struct TableRow {
  const char* name;
  uint16_t ordinal;
  uint8_t kind;  // 0 export, 1 procedure, 2 entry point, 3 version
  void* address;
};
}  // namespace

extern \"C\" __attribute__((visibility(\"default\"))) const TableRow kestrel_module_table[] = {
${rows}    {nullptr, 0, 0, nullptr},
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
