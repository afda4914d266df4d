// The process-wide DirectSound device choice.
#include "app/players/dsound_device_choice.h"

#include <strings.h>

#include <string>

#include "app/device/driver_instance2.h"
#include "app/shell/common/system_helpers.h"

namespace {

// Holds the matched device's GUID. It is read only while g_DeviceSet is nonzero, and
// MatchDriverModule writes the GUID before it sets that flag.
GUID g_Device;
LONG g_DeviceSet = 0;

// The driver's file name as the SDK gives it; failing that, the usual name
// (64-bit Windows names it with "64").
std::string DriverFileName() {
  char name[MAX_PATH] = {};
  // GetDriverName fills `name` with the driver file name the SDK reports. The fallback names below
  // are used only when that call fails.
  if (CDriverInstance2::GetInstance()->GetDriverName(name)) return name;
  return IsWow64() ? "kestrel64.sys" : "kestrel.sys";
}

// Returning TRUE keeps the enumeration going and FALSE stops it at the first match. The
// primary-driver entry comes with a null GUID and is skipped. Module names are compared
// case-insensitively.
BOOL CALLBACK MatchDriverModule(LPGUID guid, LPCSTR, LPCSTR module, LPVOID context) {
  const auto* wanted = static_cast<const std::string*>(context);
  if (guid == nullptr || module == nullptr || strcasecmp(module, wanted->c_str()) != 0) return TRUE;
  g_Device = *guid;
  InterlockedExchange(&g_DeviceSet, 1);
  return FALSE;
}

}  // namespace

void FindDirectSoundDevice(HMODULE dsound) {
  // Once a device is found, later calls do nothing until ForgetDirectSoundDevice clears the flag.
  if (g_DeviceSet != 0 || dsound == nullptr) return;
  auto enumerate = reinterpret_cast<HRESULT (*)(LPDSENUMCALLBACKA, LPVOID)>(GetProcAddress(dsound, "DirectSoundEnumerateA"));
  if (enumerate == nullptr) return;
  const std::string wanted = DriverFileName();
  // `wanted` lives on this stack frame. The callback reaches it through the context pointer during
  // the enumeration call.
  enumerate(MatchDriverModule, const_cast<std::string*>(&wanted));
}

// A null result makes DirectSoundCreate open the default device.
const GUID* ChosenDirectSoundDevice() { return g_DeviceSet != 0 ? &g_Device : nullptr; }

void ForgetDirectSoundDevice() { InterlockedExchange(&g_DeviceSet, 0); }
