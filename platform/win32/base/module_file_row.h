// One row of the table a module file carries in its image, under the symbol
// kestrel_module_table: an export (by name, with its ordinal or 0), a
// procedure another program may be pointed at, the entry point, or the
// version ("a.b.c.d" in the name). cmake/KestrelModules.cmake writes the
// table into each DLL with this struct; base/module_files.cpp reads it back.
// The table ends with a row whose name is null.
#pragma once
#include <cstdint>

namespace w32::detail {

enum class ModuleFileRowKind : uint8_t { kExport = 0, kProcedure = 1, kEntry = 2, kVersion = 3 };

struct ModuleFileRow {
  const char* name;
  uint16_t ordinal;
  ModuleFileRowKind kind;
  void* address;
};

}  // namespace w32::detail
