// Discovery through DirectSound's private enumeration, the endpoint form
// factor, the admission requests and the wrapper list. One lock keeps
// discoveries on two threads apart (they share the process-wide state).
#include "hook/divo_discovery.h"

#include <mmddk.h>
#include <mmsystem.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "hook/hook_log.h"
#include "hook/hook_requests.h"
#include "hook/hook_settings.h"
#include "hook/my_direct_sound.h"
#include "hook/voip_capture.h"

// Shared by all three GetDivoDeviceFor functions and filled while the discovery lock is held.
DivoDeviceParams DivoParams = {sizeof(DivoDeviceParams), {}};

namespace {

struct EnumerationContext {
  DWORD DataFlow;
  GUID DeviceGuid;
  char Module[260];
  char Path[512];
};

// FindDirectSoundDevicePath returns a pointer into this object's Path. That text stays valid only
// until the next discovery overwrites it, so callers copy it while holding the lock.
EnumerationContext g_Context;

struct DirectSoundNode {
  myDirectSound* Ds;
  DirectSoundNode* Next;
};
// A singly linked list with the newest entry first.
DirectSoundNode* g_DirectSoundList = nullptr;

const char kFormFactorValue[] = "{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},0";
constexpr DWORD kFormFactorSpdif = 8;

// Holders nest: GetDivoDeviceForGuid calls FindDirectSoundDevicePath while already holding this
// lock, so the same thread enters it twice.
class DiscoveryLock {
 public:
  DiscoveryLock() { EnterWrapperLock(); }
  ~DiscoveryLock() { LeaveWrapperLock(); }
};

// These ids are turned into GUID_NULL, so matching then falls back to the module name or the first
// device.
bool IsDefaultDeviceId(const GUID& guid) {
  return guid == DSDEVID_DefaultPlayback || guid == DSDEVID_DefaultVoicePlayback ||
         guid == DSDEVID_DefaultCapture || guid == DSDEVID_DefaultVoiceCapture;
}

// Truncates to size − 1 characters and always terminates, so size must be at least 1. A null
// source yields an empty string.
void CopyText(char* to, size_t size, const char* from) {
  if (from == nullptr) from = "";
  std::strncpy(to, from, size - 1);
  to[size - 1] = '\0';
}

// Returning TRUE continues the enumeration, and FALSE stops it at the first match. Only WDM
// devices whose data flow matches are considered. A device matches by id or by module name
// (ignoring case), or as the first candidate when neither filter is set.
BOOL MatchDirectSoundDevice(PDSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_A_DATA device, LPVOID context) {
  auto* wanted = static_cast<EnumerationContext*>(context);
  if (device == nullptr || device->Type != DIRECTSOUNDDEVICE_TYPE_WDM ||
      static_cast<DWORD>(device->DataFlow) != wanted->DataFlow) {
    return TRUE;
  }
  const bool byGuid = device->DeviceId == wanted->DeviceGuid;
  const bool byModule = wanted->Module[0] != '\0' && device->Module != nullptr &&
                        strcasecmp(device->Module, wanted->Module) == 0;
  const bool first = wanted->Module[0] == '\0' && wanted->DeviceGuid == GUID_NULL;
  if (!byGuid && !byModule && !first) return TRUE;
  const char* path = device->Interface != nullptr ? device->Interface : "";
  // A digital-out endpoint gets an "SPDIF" prefix on its path, except in RMAA or RightMark3D mode.
  if (IsDigitalOut(device->DeviceId) && !HookSettings.IsRmaa && !HookSettings.IsRightMark3D) {
    std::snprintf(wanted->Path, sizeof(wanted->Path), "SPDIF%s", path);
  } else {
    CopyText(wanted->Path, sizeof(wanted->Path), path);
  }
  return FALSE;
}

// Any character above 0x7F becomes '?'. A null input gives an empty string, and the output is cut
// to size − 1 characters.
void NarrowText(const WCHAR* wide, char* narrow, size_t size) {
  size_t i = 0;
  for (; wide != nullptr && wide[i] != 0 && i + 1 < size; ++i) {
    narrow[i] = wide[i] < 0x80 ? static_cast<char>(wide[i]) : '?';
  }
  narrow[i] = '\0';
}

// On failure `value` is left unchanged and false is returned.
bool SendValueRequest(IDivoConnection* connection, ULONG type, ULONG* value) {
  hookreq::ValueRequest request{type, hookreq::kGet, 4, 0};
  if (FAILED(connection->SendRequest(&request, sizeof(request)))) return false;
  *value = request.Value;
  return true;
}

}  // namespace

using PFN_DllGetClassObject = HRESULT (*)(REFCLSID, REFIID, LPVOID*);

// Loads dsound.dll only to reach DllGetClassObject for the private class and its property set. The
// match callback fills g_Context.Path. The path stays empty if the load, any creation step or the
// enumeration fails, or if nothing matches.
const char* FindDirectSoundDevicePath(bool render, const GUID* deviceGuid, const WCHAR* module) {
  DiscoveryLock lock;
  HMODULE dsound = LoadLibraryA("dsound.dll");
  g_Context.DataFlow = render ? DIRECTSOUNDDEVICE_DATAFLOW_RENDER : DIRECTSOUNDDEVICE_DATAFLOW_CAPTURE;
  g_Context.DeviceGuid = deviceGuid != nullptr ? *deviceGuid : GUID_NULL;
  NarrowText(module, g_Context.Module, sizeof(g_Context.Module));
  g_Context.Path[0] = '\0';
  if (IsDefaultDeviceId(g_Context.DeviceGuid)) g_Context.DeviceGuid = GUID_NULL;
  if (dsound == nullptr) {
    HookLog("[HKD] Load library dsound.dll failed!\n");
    return g_Context.Path;
  }
  auto getClassObject = reinterpret_cast<PFN_DllGetClassObject>(GetProcAddress(dsound, "DllGetClassObject"));
  IClassFactory* factory = nullptr;
  if (getClassObject != nullptr &&
      SUCCEEDED(getClassObject(CLSID_DirectSoundPrivate, IID_IClassFactory, reinterpret_cast<LPVOID*>(&factory))) &&
      factory != nullptr) {
    IKsPropertySet* properties = nullptr;
    if (SUCCEEDED(factory->CreateInstance(nullptr, IID_IKsPropertySet, reinterpret_cast<LPVOID*>(&properties))) &&
        properties != nullptr) {
      DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_A_DATA data{&MatchDirectSoundDevice, &g_Context};
      ULONG returned = 0;
      properties->Get(DSPROPSETID_DirectSoundDevice, DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_A, nullptr, 0, &data,
                      sizeof(data), &returned);
      properties->Release();
    }
    factory->Release();
  }
  FreeLibrary(dsound);
  return g_Context.Path;
}

// Opens the endpoint's Properties key in the 64-bit registry view. The value only counts if it is
// exactly DWORD-sized and equals kFormFactorSpdif.
bool IsDigitalOut(const GUID& endpoint) {
  char key[200];
  std::snprintf(key, sizeof(key),
                "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\"
                "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}\\Properties",
                static_cast<unsigned>(endpoint.Data1), endpoint.Data2, endpoint.Data3, endpoint.Data4[0],
                endpoint.Data4[1], endpoint.Data4[2], endpoint.Data4[3], endpoint.Data4[4], endpoint.Data4[5],
                endpoint.Data4[6], endpoint.Data4[7]);
  HKEY properties = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ | KEY_WOW64_64KEY, &properties) != ERROR_SUCCESS) {
    return false;
  }
  DWORD value = 0;
  DWORD size = sizeof(value);
  DWORD type = 0;
  const bool read = RegQueryValueExA(properties, kFormFactorValue, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                                     &size) == ERROR_SUCCESS &&
                    size == sizeof(value);
  RegCloseKey(properties);
  return read && value == kFormFactorSpdif;
}

// The extra VoIP list is consulted only while VoIPApp is still false.
IDivoDevice* GetDivoDeviceFromSymbolicData(DivoDeviceParams* params) {
  IDivoDevice* device = nullptr;
  if (FAILED(CreateDIVODevice(&device, params)) || device == nullptr) {
    HookLog("[HKD] CreateDIVODevice() failed! (%d [%s])\n", static_cast<int>(params->Size), params->Path);
    return nullptr;
  }
  if (!HookSettings.VoIPApp) HookSettings.VoIPApp = CheckExtraVoIPList();
  return AdmitDivoDevice(device);
}

// Takes over the caller's device reference: on refusal the device is released and null is
// returned. The test connection is always released.
IDivoDevice* AdmitDivoDevice(IDivoDevice* device) {
  IDivoConnection* connection = nullptr;
  if (FAILED(device->AcquireConnection(&connection, hookreq::kHookConnection)) || connection == nullptr) {
    HookLog("[HKD] Test acquire DIVOConnection failed!\n");
    device->Release();
    return nullptr;
  }
  bool refused = false;
  if (!HookSettings.OverwritePolicy) {
    ULONG policy = 0;
    const bool answered = SendValueRequest(connection, hookreq::kHookPolicy, &policy);
    HookLog("[HKD] Policy=0x%X (0x%X)\n", static_cast<unsigned>(policy), answered ? 0u : 1u);
    if (answered) {
      HookSettings.FakeEAX50Support = (policy & 0x10) != 0;
      HookSettings.FakeEAX40Support = (policy & 0x08) != 0;
      HookSettings.FakeEAX30Support = (policy & 0x02) != 0;
      // With bit 0 clear, RMAA mode is switched off, and a device opened in RMAA mode is refused.
      // An all-ones policy refuses in every case.
      if ((policy & 0x01) == 0) {
        if (HookSettings.IsRmaa) refused = true;
        HookSettings.IsRmaa = false;
      }
      if (policy == 0xFFFFFFFF) refused = true;
    }
  }
  // The switch is asked even after a policy refusal; the refusal still wins.
  if (HookSettings.IsRmaa || HookSettings.IsRightMark3D) {
    HookLog("[HKD] DivoDevice for RMAA created!\n");
  } else {
    HookLog("[HKD] DivoDevice created!\n");
    if (HookSettings.UseHookSwitch) {
      ULONG hookSwitch = 0;
      if (!SendValueRequest(connection, hookreq::kHookSwitch, &hookSwitch)) hookSwitch = 0;
      HookLog("[HKD] HookSwitch=>%d\n", static_cast<int>(hookSwitch));
      // A switch that reads 0 refuses the device, and so does a switch request that fails.
      if (hookSwitch == 0) refused = true;
    }
  }
  connection->Release();
  if (refused) {
    device->Release();
    return nullptr;
  }
  return device;
}

IDivoDevice* GetDivoDeviceForGuid(bool render, const GUID* deviceGuid) {
  DiscoveryLock lock;
  const char* path = FindDirectSoundDevicePath(render, deviceGuid, nullptr);
  DivoParams.Size = sizeof(DivoDeviceParams);
  CopyText(DivoParams.Path, sizeof(DivoParams.Path), path);
  return GetDivoDeviceFromSymbolicData(&DivoParams);
}

IDivoDevice* GetDivoDeviceForEndpoint(const WCHAR* endpointId) {
  DiscoveryLock lock;
  const char* path = FindDirectSoundDevicePath(false, nullptr, endpointId);
  DivoParams.Size = sizeof(DivoDeviceParams);
  CopyText(DivoParams.Path, sizeof(DivoParams.Path), path);
  return GetDivoDeviceFromSymbolicData(&DivoParams);
}

IDivoDevice* GetDivoDeviceForWave(UINT deviceIndex, bool waveOut) {
  DiscoveryLock lock;
  DWORD size = 0;
  // The device index is passed in place of a handle, which waveOutMessage and waveInMessage accept
  // as a device id.
  const auto handle = reinterpret_cast<UINT_PTR>(static_cast<UINT_PTR>(deviceIndex));
  if (waveOut) {
    waveOutMessage(reinterpret_cast<HWAVEOUT>(handle), DRV_QUERYDEVICEINTERFACESIZE, reinterpret_cast<DWORD_PTR>(&size), 0);
  } else {
    waveInMessage(reinterpret_cast<HWAVEIN>(handle), DRV_QUERYDEVICEINTERFACESIZE, reinterpret_cast<DWORD_PTR>(&size), 0);
  }
  WCHAR wide[256] = {};
  if (size != 0) {
    // The driver's size is not trusted beyond the 512-byte buffer.
    const DWORD bytes = size < sizeof(wide) ? size : sizeof(wide);
    if (waveOut) {
      waveOutMessage(reinterpret_cast<HWAVEOUT>(handle), DRV_QUERYDEVICEINTERFACE, reinterpret_cast<DWORD_PTR>(wide), bytes);
    } else {
      waveInMessage(reinterpret_cast<HWAVEIN>(handle), DRV_QUERYDEVICEINTERFACE, reinterpret_cast<DWORD_PTR>(wide), bytes);
    }
    // Ensures termination even if the driver filled every WCHAR.
    wide[255] = 0;
  }
  DivoParams.Size = sizeof(DivoDeviceParams);
  NarrowText(wide, DivoParams.Path, sizeof(DivoParams.Path));
  // ASCII lowercase letters are uppercased in place; the '?' replacements and other characters
  // stay as they are.
  for (char* p = DivoParams.Path; *p != '\0'; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  }
  return GetDivoDeviceFromSymbolicData(&DivoParams);
}

// The new wrapper is registered in the list before it is handed out. `out` must not be null.
HRESULT HookDirectSound(IDivoDevice* device, IDirectSound8** out, const GUID* deviceGuid) {
  HookLog("[DSI] HookDirectSound(0x%p 0x%p)...\n", static_cast<void*>(device), static_cast<void*>(out));
  auto* ds = new (std::nothrow) myDirectSound(device, deviceGuid);
  if (ds == nullptr) return E_OUTOFMEMORY;
  AddDirectSoundToList(ds);
  *out = ds;
  return S_OK;
}

// The node is allocated before the lock is taken. If that allocation fails, the wrapper simply
// stays unlisted.
void AddDirectSoundToList(myDirectSound* ds) {
  auto* node = new (std::nothrow) DirectSoundNode{ds, nullptr};
  if (node == nullptr) return;
  DiscoveryLock lock;
  node->Next = g_DirectSoundList;
  g_DirectSoundList = node;
}

void RemoveDirectSoundFromList(myDirectSound* ds) {
  DiscoveryLock lock;
  // Walking pointer-to-link removes the first match, head included, without a special case.
  for (DirectSoundNode** link = &g_DirectSoundList; *link != nullptr; link = &(*link)->Next) {
    if ((*link)->Ds == ds) {
      DirectSoundNode* node = *link;
      *link = node->Next;
      delete node;
      return;
    }
  }
}

// `fn` runs while the lock is held for each wrapper, newest first.
void ForEachDirectSound(void (*fn)(myDirectSound* ds, void* context), void* context) {
  DiscoveryLock lock;
  for (DirectSoundNode* node = g_DirectSoundList; node != nullptr; node = node->Next) fn(node->Ds, context);
}

// Each wrapper has its buffers force-stopped before its node is freed. The wrappers themselves are
// not deleted here.
void EmptyDirectSoundList() {
  DiscoveryLock lock;
  while (g_DirectSoundList != nullptr) {
    DirectSoundNode* node = g_DirectSoundList;
    g_DirectSoundList = node->Next;
    ForceStopAllBuffer(node->Ds);
    delete node;
  }
}
