// dxdiagn.dll in the module table with its class object, the class's
// registration COM finds it by, and the system folder's DirectX files.
#include <dxdiag.h>
#include <w32sim/directx.h>
#include <w32sim/class_object.h>
#include <w32sim/modules.h>

#include <cstdio>
#include <string>

#include "base/system_modules.h"
#include "dxdiagn/dxdiag_provider.h"

namespace w32::dxdiag {
namespace {

constexpr char kModulePath[] = "C:\\Windows\\system32\\dxdiagn.dll";
constexpr char kClassKey[] = "CLSID\\{A65B8071-3BFE-4213-9A5B-491DA4461CA7}\\InprocServer32";

HRESULT DxDllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
  return w32sim::GetSingleClassObject(clsid, CLSID_DxDiagProvider, &CreateProvider, iid, object);
}

// Providers belong to the process, not to the module's load count.
HRESULT DxDllCanUnloadNow() { return S_FALSE; }

// Version probes only look this up; this machine has no DirectInput to make.
HRESULT WINAPI DirectInputCreateA(HINSTANCE, DWORD, void** object, IUnknown*) {
  if (object != nullptr) *object = nullptr;
  return E_NOTIMPL;
}

}  // namespace
}  // namespace w32::dxdiag

w32sim::ModuleDefinition w32::system_modules::DxDiagn() {
  using w32::dxdiag::DxDllCanUnloadNow;
  using w32::dxdiag::DxDllGetClassObject;
  w32sim::ModuleDefinition module;
  module.path = w32::dxdiag::kModulePath;
  module.exports = {{"DllGetClassObject", w32sim::Export(&DxDllGetClassObject)},
                    {"DllCanUnloadNow", w32sim::Export(&DxDllCanUnloadNow)}};
  module.version = w32sim::FileVersion{6, 1, 7601, 17514, true, {{"CompanyName", "Microsoft Corporation"}}};
  return module;
}

void w32::system_modules::EnsureDxDiagClass() {
  using w32::dxdiag::kClassKey;
  using w32::dxdiag::kModulePath;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, kClassKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    RegCloseKey(key);
    return;
  }
  if (RegCreateKeyExA(HKEY_CLASSES_ROOT, kClassKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return;
  }
  RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(kModulePath), sizeof(kModulePath));
  const char model[] = "Both";
  RegSetValueExA(key, "ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(model), sizeof(model));
  RegCloseKey(key);
}

void w32sim::RegisterDirectXFiles() {
  struct File {
    const char* name;
    uint16_t words[4];
  };
  // Windows 7 SP1's files; it has no d3drg8x.dll (gone since Vista).
  const File files[] = {
      {"ddraw.dll", {6, 1, 7600, 16385}},  {"d3d8.dll", {6, 1, 7600, 16385}},     {"d3d9.dll", {6, 1, 7601, 17514}},
      {"dinput.dll", {6, 1, 7600, 16385}}, {"dplayx.dll", {6, 1, 7600, 16385}},   {"dpnet.dll", {6, 1, 7600, 16385}},
      {"mpg2splt.ax", {6, 6, 7601, 17514}}, {"dpnhpast.dll", {6, 1, 7600, 16385}},
  };
  for (const File& file : files) {
    w32sim::FileVersion version{file.words[0], file.words[1], file.words[2], file.words[3], true,
                                {{"CompanyName", "Microsoft Corporation"}}};
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", file.words[0], file.words[1], file.words[2], file.words[3]);
    version.strings["FileVersion"] = text;
    if (std::string(file.name) == "ddraw.dll") {
      w32sim::RegisterDirectDrawModule(version);
      continue;
    }
    w32sim::ModuleDefinition module;
    module.path = std::string("C:\\Windows\\system32\\") + file.name;
    if (std::string(file.name) == "dinput.dll") {
      module.exports = {{"DirectInputCreateA", w32sim::Export(&w32::dxdiag::DirectInputCreateA)}};
    }
    module.version = version;
    w32sim::RegisterModule(module);
  }
}

// In the system folder from the program's start.
extern "C" const bool kestrel_system_module_dxdiagn = w32::system_modules::AddToSystemFolder(
    {8, &w32::system_modules::DxDiagn, &w32::system_modules::EnsureDxDiagClass, &w32sim::RegisterDirectXFiles});
