// The system folder: the stand-ins' system DLLs as the module table lists
// them, each from its own folder's export table.
#include "base/system_modules.h"

#include <algorithm>

#include "base/windows_path.h"

namespace w32::system_modules {

w32sim::ModuleDefinition SystemModule(const char* name, Exports exports) {
  w32sim::ModuleDefinition module;
  module.path = std::string(w32::detail::kSystemFolder) + "\\" + name;
  module.exports = std::move(exports);
  module.version = w32sim::FileVersion{6, 1, 7601, 17514, true, {{"CompanyName", "Microsoft Corporation"}}};
  module.version->strings["FileVersion"] = "6.1.7601.17514";
  return module;
}

namespace {

std::vector<SystemFolderEntry>& Entries() {
  static auto* entries = new std::vector<SystemFolderEntry>;
  return *entries;
}

std::vector<SystemFolderEntry> InOrder() {
  std::vector<SystemFolderEntry> entries = Entries();
  std::stable_sort(entries.begin(), entries.end(),
                   [](const SystemFolderEntry& a, const SystemFolderEntry& b) { return a.order < b.order; });
  return entries;
}

}  // namespace

bool AddToSystemFolder(const SystemFolderEntry& entry) {
  Entries().push_back(entry);
  return true;
}

void RegisterAll() {
  for (const SystemFolderEntry& entry : InOrder()) {
    w32sim::RegisterModule(entry.define());
    if (entry.alsoRegister != nullptr) entry.alsoRegister();
  }
  // Every process has kernel32 mapped from its start.
  LoadLibraryA("kernel32.dll");
}

void EnsureClasses() {
  for (const SystemFolderEntry& entry : InOrder()) {
    if (entry.ensureClass != nullptr) entry.ensureClass();
  }
}

}  // namespace w32::system_modules
