// MMDevAPI.dll: its class object for CLSID_MMDeviceEnumerator, its place in
// the module table, and the class's registration COM finds it by.
#include <mmdeviceapi.h>
#include <w32sim/class_object.h>
#include <w32sim/modules.h>


#include "base/system_modules.h"
#include "mmdevapi/device_enumerator.h"

namespace w32::audio {
namespace {

constexpr char kModulePath[] = "C:\\Windows\\system32\\MMDevAPI.dll";
constexpr char kClassKey[] = "CLSID\\{BCDE0395-E52F-467C-8E3D-C4579291692E}\\InprocServer32";

IUnknown* MakeEnumerator() { return new CMMDeviceEnumerator; }

HRESULT MmDllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
  return w32sim::GetSingleClassObject(clsid, CLSID_MMDeviceEnumerator, &MakeEnumerator, iid, object);
}

// The enumerator's objects belong to the process, not to the module's load count.
HRESULT MmDllCanUnloadNow() { return S_FALSE; }

}  // namespace
}  // namespace w32::audio

w32sim::ModuleDefinition w32::system_modules::MMDevApi() {
  using w32::audio::MmDllCanUnloadNow;
  using w32::audio::MmDllGetClassObject;
  w32sim::ModuleDefinition module;
  module.path = w32::audio::kModulePath;
  module.exports = {{"DllGetClassObject", w32sim::Export(&MmDllGetClassObject)},
                    {"DllCanUnloadNow", w32sim::Export(&MmDllCanUnloadNow)}};
  module.version = w32sim::FileVersion{6, 1, 7601, 17514, true, {{"CompanyName", "Microsoft Corporation"}}};
  return module;
}

void w32::system_modules::EnsureMMDevApiClass() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, w32::audio::kClassKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    RegCloseKey(key);
    return;
  }
  if (RegCreateKeyExA(HKEY_CLASSES_ROOT, w32::audio::kClassKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return;
  }
  RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(w32::audio::kModulePath),
                 sizeof(w32::audio::kModulePath));
  const char model[] = "Both";
  RegSetValueExA(key, "ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(model), sizeof(model));
  RegCloseKey(key);
}

// In the system folder from the program's start.
extern "C" const bool kestrel_system_module_mmdevapi = w32::system_modules::AddToSystemFolder(
    {7, &w32::system_modules::MMDevApi, &w32::system_modules::EnsureMMDevApiClass, nullptr});
