// LoadLibrary and its family over the machine's module table.
#include "base/module_table.h"

#include <memory>
#include <mutex>

#include "base/ansi_text.h"
#include "base/module_files.h"
#include "base/system_modules.h"
#include "base/user_objects.h"
#include "base/windows_path.h"

namespace {

// An entry's `loads` counts LoadLibrary calls not yet freed: its entry point gets
// DLL_PROCESS_ATTACH when `loads` goes from 0 to 1 and DLL_PROCESS_DETACH when it falls back to 0.
// Each entry lives behind a unique_ptr and its handle is a separate heap byte, so handles stay
// distinct and unchanged when the vector grows or other entries are erased.
struct Module {
  w32sim::ModuleDefinition definition;
  std::unique_ptr<char> identity;  // its address is the module handle
  int loads = 0;
  bool threadCalls = true;
  void* library = nullptr;  // a module loaded from its file: it leaves the table when freed
  int calling = 0;          // thread notifications on their way into it (it stays mapped)
  HMODULE Handle() const { return reinterpret_cast<HMODULE>(identity.get()); }
};

// Only ASCII letters change, so "dsound.dll" becomes "DSOUND.DLL" and every other byte is kept;
// comparisons ignore case only for a to z.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Both separators count, so "C:\\dir/a.dll" gives "a.dll"; text without a separator comes back
// whole.
std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The full path in upper case, for comparisons.
std::string PathKey(const std::string& path) {
  std::u16string full;
  DWORD error = 0;
  // When the path cannot be made full, the key is the text as given in upper case and the error is
  // dropped, so a relative name still compares with itself.
  if (!w32::detail::FullWindowsPath(w32::detail::AnsiToWide(path), &full, &error)) return Upper(path);
  return Upper(w32::detail::WideToAnsi(full));
}

// The program's own entry sits apart from `modules`, so FindByName never matches it and neither
// Unload nor UnregisterModule can erase it.
struct Table {
  std::recursive_mutex lock;  // DllMain may load other modules
  std::vector<std::unique_ptr<Module>> modules;
  Module main;
  bool systemRegistered = false;
};

Table& T() {
  // Built once, thread-safely as a function-local static, and never deleted, so the table stays
  // usable during static destruction; `main` starts with one load so the lookups that reject
  // unloaded modules accept the program.
  static auto* table = [] {
    auto* t = new Table;
    t->main.definition.path = "C:\\Program Files\\Kestrel\\kestrel.exe";
    t->main.definition.version = w32sim::FileVersion{1, 0, 0, 0, false, {}};
    t->main.identity = std::make_unique<char>();
    t->main.loads = 1;
    return t;
  }();
  return *table;
}

// Registers the system DLLs on first use (outside the table's own construction).
void EnsureSystemModules() {
  std::lock_guard<std::recursive_mutex> guard(T().lock);
  if (T().systemRegistered) return;
  // The flag is set before RegisterAll runs, so a nested call on the same thread, such as the one
  // RegisterModule makes first, finds it set and returns instead of registering again; the
  // recursive mutex lets that nested call take the lock.
  T().systemRegistered = true;
  w32::system_modules::RegisterAll();
}

Module* FindByName(const std::string& fileName) {
  bool hasFolder = fileName.find_first_of("\\/") != std::string::npos;
  // A name with a folder matches a full path; a bare name matches any entry with that file name in
  // any folder, the first in table order. For example "dsound" becomes "DSOUND", then
  // "DSOUND.DLL".
  std::string wanted = hasFolder ? PathKey(fileName) : Upper(fileName);
  // "dsound" means "dsound.dll".
  if (!hasFolder && BaseName(wanted).find('.') == std::string::npos) wanted += ".DLL";
  for (auto& m : T().modules) {
    std::string key = hasFolder ? PathKey(m->definition.path) : Upper(BaseName(m->definition.path));
    if (key == wanted) return m.get();
  }
  return nullptr;
}

// A module the program was not linked with, from its file; null with the last error set.
Module* LoadFromFile(const std::string& fileName) {
  // The entry exists before the file is opened so OpenModuleFile fills its definition directly; on
  // failure the unique_ptr frees it and nothing enters the table.
  auto entry = std::make_unique<Module>();
  DWORD error = ERROR_SUCCESS;
  entry->library = w32::detail::OpenModuleFile(fileName, T().main.definition.path, &entry->definition, &error);
  if (entry->library == nullptr) {
    SetLastError(error);
    return nullptr;
  }
  // The new entry starts with no loads; LoadLibraryA counts the load and sends the attach.
  entry->identity = std::make_unique<char>();
  T().modules.push_back(std::move(entry));
  return T().modules.back().get();
}

// Drops a module loaded from its file once nothing holds it.
void Unload(Module* module) {
  // Registered modules (no `library`) stay in the table at zero loads, and a module with thread
  // notifications in flight stays mapped until NotifyThreadLibraries drops `calling` to zero and
  // calls back here.
  if (module->loads > 0 || module->library == nullptr || module->calling > 0) return;
  for (auto it = T().modules.begin(); it != T().modules.end(); ++it) {
    if (it->get() == module) {
      // Copied out because erasing the entry destroys the Module that holds it.
      void* library = module->library;
      T().modules.erase(it);
      w32::detail::CloseModuleFile(library);
      return;
    }
  }
}

Module* FindByHandle(HMODULE handle) {
  // Null and the program's own handle both name the program, as GetModuleFileName(NULL) expects.
  if (handle == nullptr || handle == T().main.Handle()) return &T().main;
  for (auto& m : T().modules) {
    if (m->Handle() == handle) return m.get();
  }
  return nullptr;
}

}  // namespace

// A module whose full path matches an entry replaces that entry's definition while keeping its
// handle and load count; a new one starts with no loads, so LoadLibrary finds it but
// GetModuleHandle does not until it is loaded.
HMODULE w32sim::RegisterModule(const ModuleDefinition& module) {
  EnsureSystemModules();
  std::lock_guard<std::recursive_mutex> guard(T().lock);
  for (auto& m : T().modules) {
    if (PathKey(m->definition.path) == PathKey(module.path)) {
      m->definition = module;
      return m->Handle();
    }
  }
  auto entry = std::make_unique<Module>();
  entry->definition = module;
  entry->identity = std::make_unique<char>();
  HMODULE handle = entry->Handle();
  T().modules.push_back(std::move(entry));
  return handle;
}

// False both when the path is unknown and when the module is still loaded.
bool w32sim::UnregisterModule(const std::string& path) {
  std::lock_guard<std::recursive_mutex> guard(T().lock);
  for (auto it = T().modules.begin(); it != T().modules.end(); ++it) {
    if (PathKey((*it)->definition.path) == PathKey(path)) {
      if ((*it)->loads > 0) return false;
      T().modules.erase(it);
      return true;
    }
  }
  return false;
}

void w32sim::SetMainModule(const ModuleDefinition& module) {
  std::lock_guard<std::recursive_mutex> guard(T().lock);
  // Only the definition changes: the program keeps its handle and its single load.
  T().main.definition = module;
}

// Zero both for an unknown path and for a module registered but not loaded.
int w32sim::ModuleLoadCount(const std::string& path) {
  std::lock_guard<std::recursive_mutex> guard(T().lock);
  for (auto& m : T().modules) {
    if (PathKey(m->definition.path) == PathKey(path)) return m->loads;
  }
  return 0;
}

namespace w32::detail {

std::optional<w32sim::FileVersion> ModuleVersion(LPCSTR fileName) {
  EnsureSystemModules();
  std::lock_guard<std::recursive_mutex> guard(T().lock);
  // The program is checked first because it is not in `modules`; other modules answer whether
  // loaded or not.
  if (fileName != nullptr && PathKey(fileName) == PathKey(T().main.definition.path)) return T().main.definition.version;
  Module* module = fileName != nullptr ? FindByName(fileName) : nullptr;
  if (module == nullptr) return std::nullopt;
  return module->definition.version;
}

// Entry points are gathered under the lock and called after it is released, so a DllMain that
// blocks or loads modules runs without the table held; `calling` keeps each module mapped across
// that gap.
void NotifyThreadLibraries(DWORD reason) {
  std::vector<std::pair<w32sim::DllEntryPoint, HMODULE>> calls;
  {
    std::lock_guard<std::recursive_mutex> guard(T().lock);
    for (auto& m : T().modules) {
      if (m->loads > 0 && m->threadCalls && m->definition.dllMain != nullptr) {
        calls.emplace_back(m->definition.dllMain, m->Handle());
        ++m->calling;
      }
    }
  }
  for (auto& [entry, handle] : calls) {
    entry(handle, reason, nullptr);
    // A module freed meanwhile is unmapped once no call is in it.
    std::lock_guard<std::recursive_mutex> guard(T().lock);
    Module* module = FindByHandle(handle);
    // The counter drops after each call, and a module that FreeLibrary emptied meanwhile is
    // unloaded here once its last call returns.
    if (module != nullptr && module != &T().main && module->calling > 0 && --module->calling == 0) Unload(module);
  }
}

FARPROC ModuleProcedure(HMODULE handle, const std::string& name) {
  std::lock_guard<std::recursive_mutex> guard(T().lock);
  Module* module = FindByHandle(handle);
  if (module == nullptr || module == &T().main || module->loads == 0 || name.empty()) return nullptr;
  // Exports are searched before named procedures, and the first match wins; the program and
  // unloaded modules have none.
  for (const auto& list : {module->definition.exports, module->definition.procedures}) {
    for (auto& [known, function] : list) {
      if (known == name) return function;
    }
  }
  return nullptr;
}

// The reverse lookup: the first name, exports first, whose pointer equals `procedure`.
std::string ModuleProcedureName(HMODULE handle, FARPROC procedure) {
  std::lock_guard<std::recursive_mutex> guard(T().lock);
  Module* module = FindByHandle(handle);
  if (module == nullptr || module == &T().main || module->loads == 0 || procedure == nullptr) return {};
  for (const auto& list : {module->definition.exports, module->definition.procedures}) {
    for (auto& [name, function] : list) {
      if (function == procedure) return name;
    }
  }
  return {};
}

}  // namespace w32::detail

HMODULE LoadLibraryA(LPCSTR fileName) {
  if (fileName == nullptr || *fileName == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  EnsureSystemModules();
  // The lock is held across DllMain; the recursive mutex lets a DllMain on the same thread load
  // further modules, while other threads wait.
  std::lock_guard<std::recursive_mutex> guard(T().lock);
  Module* module = FindByName(fileName);
  if (module == nullptr) module = LoadFromFile(fileName);
  if (module == nullptr) return nullptr;
  // Only the first load calls the entry point; later loads just count.
  if (module->loads++ == 0 && module->definition.dllMain != nullptr) {
    if (!module->definition.dllMain(module->Handle(), DLL_PROCESS_ATTACH, nullptr)) {
      // A refused attach is followed by a detach, and the module is not loaded.
      module->definition.dllMain(module->Handle(), DLL_PROCESS_DETACH, nullptr);
      module->loads = 0;
      // With loads back at zero, a module loaded from its file leaves the table and is unmapped; a
      // registered one stays.
      Unload(module);
      SetLastError(ERROR_DLL_INIT_FAILED);
      return nullptr;
    }
  }
  return module->Handle();
}

BOOL FreeLibrary(HMODULE handle) {
  std::lock_guard<std::recursive_mutex> guard(T().lock);
  Module* module = FindByHandle(handle);
  if (module == nullptr || module == &T().main || module->loads == 0) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  if (--module->loads == 0) {
    if (module->definition.dllMain != nullptr) module->definition.dllMain(module->Handle(), DLL_PROCESS_DETACH, nullptr);
    // Reset so a later load gets thread notifications again after DisableThreadLibraryCalls.
    module->threadCalls = true;
    Unload(module);
  }
  return TRUE;
}

FARPROC GetProcAddress(HMODULE handle, LPCSTR procName) {
  std::lock_guard<std::recursive_mutex> guard(T().lock);
  Module* module = FindByHandle(handle);
  // The program itself passes here (it has one load) but finds only what SetMainModule gave it.
  if (module == nullptr || module->loads == 0 || procName == nullptr) {
    SetLastError(module == nullptr || module->loads == 0 ? ERROR_MOD_NOT_FOUND : ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  // A pointer value whose high bits are zero is an ordinal in its low word: (LPCSTR)5 looks up
  // ordinal 5. Only exports are searched, never named procedures.
  if (IS_INTRESOURCE(procName)) {
    WORD ordinal = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(procName));
    for (auto& [number, function] : module->definition.ordinals) {
      if (number == ordinal) return function;
    }
  } else {
    for (auto& [name, function] : module->definition.exports) {
      if (name == procName) return function;  // export names are case-sensitive
    }
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

HMODULE GetModuleHandleA(LPCSTR moduleName) {
  EnsureSystemModules();
  std::lock_guard<std::recursive_mutex> guard(T().lock);
  // Null always gives the program, without a lookup.
  if (moduleName == nullptr) return T().main.Handle();
  Module* module = FindByName(moduleName);
  if (module == nullptr || module->loads == 0) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return module->Handle();
}

DWORD GetModuleFileNameA(HMODULE handle, LPSTR fileName, DWORD size) {
  std::string path;
  {
    // The path is copied under the lock and written to the caller's buffer after it is released.
    std::lock_guard<std::recursive_mutex> guard(T().lock);
    Module* module = FindByHandle(handle);
    if (module == nullptr || module->loads == 0) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    path = module->definition.path;
  }
  if (fileName == nullptr || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The terminator needs room, so a path of exactly `size` characters is also cut: with size 10
  // and a 14-character path, 9 characters and a NUL are written and 10 is returned.
  if (path.size() >= size) {
    path.copy(fileName, size - 1);
    fileName[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  path.copy(fileName, path.size());
  fileName[path.size()] = '\0';
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}

BOOL DisableThreadLibraryCalls(HMODULE handle) {
  std::lock_guard<std::recursive_mutex> guard(T().lock);
  Module* module = FindByHandle(handle);
  // Loads are not checked; the flag holds until the final FreeLibrary resets it.
  if (module == nullptr || module == &T().main) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  module->threadCalls = false;
  return TRUE;
}
