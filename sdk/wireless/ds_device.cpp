// The enumeration handle. List entries outlive scans (only marked absent);
// the arrays handed out hold present, not excluded entries in list order.
#include "sdk/wireless/ds_device.h"

#include <dbt.h>
#include <dsound.h>
#include <ksmedia.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "sdk/core/driver_property_access.h"
#include "sdk/wireless/ds_device_paths.h"

namespace kvwireless {
namespace {

// Every non-null error buffer given to these functions must hold at least this many bytes, since
// Report writes up to this size into it.
constexpr size_t kErrorBytes = 260;
// The four-character prefix every accepted interface path must start with; AddEnumeratedDevice
// refuses paths without it.
constexpr char kPrefix[] = "\\\\?\\";
// The speaker configuration that FindMaxChannels maps to 8 channels, both when read and as the
// first trial.
constexpr uint32_t kSpeakerSevenOne = 7;

// Nothing is written for a null buffer; longer texts are cut to 259 characters plus the
// terminator.
void Report(char* error, const char* text) {
  if (error != nullptr) std::snprintf(error, kErrorBytes, "%s", text);
}

// Interface paths and module names are compared case-insensitively through this; the unsigned char
// cast keeps toupper defined for bytes above 127.
std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// Holds the handle's lock for a scope, so every return and every exception through the scope
// releases it.
class HandleLock {
 public:
  explicit HandleLock(DsDevice* device) : lock_(&device->lock) { EnterCriticalSection(lock_); }
  ~HandleLock() { LeaveCriticalSection(lock_); }
  HandleLock(const HandleLock&) = delete;
  HandleLock& operator=(const HandleLock&) = delete;

 private:
  CRITICAL_SECTION* lock_;
};

// counted[0] counts capture devices and counted[1] render devices taken in one enumeration;
// allocationFailed tells KsDeviceEnumerate to fail after the enumeration returns.
struct EnumerationContext {
  DsDevice* device;
  int counted[2];
  bool allocationFailed;  // a record that could not be added to its list
};

// One device of the enumeration into its list; false when it is not taken.
bool AddEnumeratedDevice(const DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_A_DATA& d, DsDevice* device, int flow) {
  // An entry without an interface path is skipped and not counted.
  if (d.Interface == nullptr) return false;
  const std::string path = Upper(d.Interface);
  // A path that does not fit the record's field is refused: it would be
  // written past it.
  if (path.size() <= 3 || path.rfind(kPrefix, 0) != 0 || path.size() >= sizeof DsDeviceInfo{}.interfacePath)
    return false;
  // flow 1 is render and 0 is capture, as EnumerationCallback chooses.
  std::vector<DsDeviceEntry>& list = device->lists[flow];
  // A device already listed from an earlier scan is reused: only its presence and GUID are
  // refreshed, while description, module, ids and channels keep their first values and its index
  // stays.
  for (DsDeviceEntry& e : list) {
    if (Upper(e.record.interfacePath) != path) continue;
    e.present = true;
    e.record.deviceGuid = d.DeviceId;
    return !e.excluded && (e.record.driverKind & device->scanMask) != 0;
  }
  DsDeviceEntry e{};
  // Entries are never removed before DsDeviceDestroy, so index always equals the entry's position
  // in the list; presentEntries relies on this.
  e.index = static_cast<int>(list.size());
  e.present = true;
  e.record.size = sizeof e.record;
  e.record.deviceGuid = d.DeviceId;
  std::snprintf(e.record.interfacePath, sizeof e.record.interfacePath, "%s", d.Interface);
  if (d.Description != nullptr) std::snprintf(e.record.description, sizeof e.record.description, "%s", d.Description);
  std::string module = d.Module != nullptr ? d.Module : "";
  // On major version 6 and later the module string is passed to ConvertInterfaceToModule with the
  // interface path.
  if (device->version.dwMajorVersion >= 6) ConvertInterfaceToModule(&module, d.Interface);
  e.module = Upper(module);
  const VendorTypeInfo type = FindVendorType(e.module, d.Interface);
  e.record.vendorType = static_cast<uint32_t>(type.vendorType);
  e.record.driverKind = static_cast<uint32_t>(type.driverKind);
  DWORD ids = 0, subsystem = 0;
  // ids and subsystemId stay zero unless FindVendorID returns 0.
  if (FindVendorID(d.Interface, type.vendorType, &ids, &subsystem) == 0) {
    e.record.ids = ids;
    e.record.subsystemId = subsystem;
  }
  // Two channels unless a render device of driver kind 2 reports more through FindMaxChannels; a
  // result of 0 keeps 2.
  e.record.maxChannels = 2;
  if (flow == 1 && type.driverKind == 2) {
    const int channels = FindMaxChannels(d.Interface, type.propertySet, nullptr);
    if (channels > 0) e.record.maxChannels = static_cast<uint32_t>(channels);
  }
  // The filter matches the whole uppercased module name; a match excludes the entry and registers
  // the handle notice, whose failure is silent because no error buffer is passed.
  if (!device->filter.empty() && device->filter == e.module) {
    e.excluded = true;
    device->excludedPath = d.Interface;
    DsDeviceNotifySourceHandleInit(nullptr, device, d.Interface);
  }
  // Computed before push_back so the result comes from the same values the stored copy holds.
  const bool counted = !e.excluded && (type.driverKind & device->scanMask) != 0;
  list.push_back(e);  // may throw std::bad_alloc: caught by the callback
  return counted;
}

// Returning TRUE continues DirectSound's enumeration; devices other than WDM are passed over.
BOOL EnumerationCallback(PDSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_A_DATA d, LPVOID context) {
  auto* c = static_cast<EnumerationContext*>(context);
  if (d == nullptr || d->Type != DIRECTSOUNDDEVICE_TYPE_WDM) return TRUE;
  const int flow = d->DataFlow == DIRECTSOUNDDEVICE_DATAFLOW_RENDER ? 1 : 0;
  // No exception may leave through DirectSound's enumeration.
  try {
    // Only devices AddEnumeratedDevice takes raise the count of their flow.
    if (AddEnumeratedDevice(*d, c->device, flow)) ++c->counted[flow];
  } catch (const std::bad_alloc&) {
    c->allocationFailed = true;
    // FALSE stops the enumeration at the first failed allocation.
    return FALSE;
  }
  return TRUE;
}

// A scan that fails hands out nothing: the arrays are emptied first.
int KsDeviceEnumerate(DsDevice* device, char* error) {
  // Emptied and marked unscanned before any step that can fail, so every -1 below leaves nothing
  // to hand out.
  for (auto& present : device->presentEntries) present.clear();
  device->scanned = false;
  if (device->getClassObject == nullptr) {
    Report(error, "[KsDeviceEnumerate] lpfunDllGetClassObject=NULL!");
    return -1;
  }
  IClassFactory* factory = nullptr;
  if (FAILED(device->getClassObject(CLSID_DirectSoundPrivate, IID_IClassFactory, reinterpret_cast<void**>(&factory))) ||
      factory == nullptr) {
    Report(error, "[KsDeviceEnumerate] Failed to get ClassFactory interface !");
    return -1;
  }
  IKsPropertySet* properties = nullptr;
  if (FAILED(factory->CreateInstance(nullptr, IID_IKsPropertySet, reinterpret_cast<void**>(&properties))) ||
      properties == nullptr) {
    factory->Release();
    Report(error, "[KsDeviceEnumerate] Failed to get KsPropertySet interface !");
    return -1;
  }
  // Everything is marked absent first; only devices the enumeration reports again become present,
  // so vanished devices stay listed but are no longer handed out.
  for (auto& list : device->lists)
    for (DsDeviceEntry& e : list) e.present = false;
  EnumerationContext context{device, {0, 0}, false};
  DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_A_DATA request = {EnumerationCallback, &context};
  properties->Get(DSPROPSETID_DirectSoundDevice, DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_A, nullptr, 0, &request,
                  sizeof request, nullptr);
  properties->Release();
  factory->Release();
  // Entries added before the failure stay in the lists; only the handed-out arrays remain empty.
  if (context.allocationFailed) {
    Report(error, "[DsDeviceAllocateEnumerator] failed to allocate DsDeviceInfo !");
    return -1;
  }
  // Only the counted devices are handed out (the scan mask too), so the
  // arrays never hold more records than their counts.
  try {
    // The arrays hold list indices in list order; a failure part way clears both so they never
    // disagree.
    for (int flow = 0; flow < 2; ++flow) {
      for (const DsDeviceEntry& e : device->lists[flow])
        if (e.present && !e.excluded && (e.record.driverKind & device->scanMask) != 0)
          device->presentEntries[flow].push_back(e.index);
    }
  } catch (const std::bad_alloc&) {
    for (auto& present : device->presentEntries) present.clear();
    Report(error, "[DsDeviceAllocateEnumerator] failed to allocate pDsDeviceInfo !");
    return -1;
  }
  // Set only here, so the count and info readers refuse until a scan has fully succeeded.
  device->scanned = true;
  return 0;
}

}  // namespace

// Returns 0 for bad arguments or a failed read, 8 when the current configuration is already 7,
// else the first trial the device accepts (8, 6, then 4), or 2 when none is.
int FindMaxChannels(const char* interfacePath, const GUID* propertySet, char* error) {
  if (interfacePath == nullptr || propertySet == nullptr) {
    Report(error, "FindMaxChannels: invalid parameters");
    return 0;
  }
  std::string topology = interfacePath;
  const std::string upper = Upper(topology);
  const size_t wave = upper.rfind("WAVE");
  // The position is found in the uppercased copy and used on the original, which has the same
  // length; a path ending in "wave" becomes one ending in "TOPOLOGY".
  if (wave != std::string::npos) topology.replace(wave, 4, "TOPOLOGY");
  // The record is a DWORD holding its own total size followed by the NUL-terminated path; a
  // 20-character path gives 4 + 20 + 1 = 25 bytes with 25 in the size field.
  std::vector<char> record(sizeof(DWORD) + topology.size() + 1);
  const DWORD size = static_cast<DWORD>(record.size());
  std::memcpy(record.data(), &size, sizeof size);
  std::memcpy(record.data() + sizeof size, topology.c_str(), topology.size() + 1);
  const auto* path = reinterpret_cast<const DevicePathRecord*>(record.data());
  uint8_t speaker[12] = {};
  if (!kvsdk::KsPropertyGet(*propertySet, path, kvsdk::DEVCTRL_SPEAKER_CONFIG, speaker, sizeof speaker)) {
    Report(error, "FindMaxChannels: Failed to call DeviceIoControl");
    return 0;
  }
  uint32_t configuration;
  // The configuration is the second 32-bit word of the 12 bytes read.
  std::memcpy(&configuration, speaker + 4, sizeof configuration);
  if (configuration == kSpeakerSevenOne) return 8;
  // What the device can take: the trials of the test item, then the
  // configuration read at the start written back.
  int channels = 2;
  const struct {
    uint32_t configuration;
    int channels;
  } candidates[] = {{kSpeakerSevenOne, 8}, {6, 6}, {3, 4}};
  for (const auto& c : candidates) {
    // Each trial is written as the words 1, the configuration and 0; the first accepted one ends
    // the loop.
    uint32_t trial[3] = {1, c.configuration, 0};
    if (kvsdk::KsPropertySet(*propertySet, path, kvsdk::DEVCTRL_SPEAKER_CONFIG_SET, trial, sizeof trial)) {
      channels = c.channels;
      break;
    }
  }
  // The 12 bytes read at the start are written back whatever a trial changed; the result is not
  // checked.
  kvsdk::KsPropertySet(*propertySet, path, kvsdk::DEVCTRL_SPEAKER_CONFIG, speaker, sizeof speaker);
  return channels;
}

DsDevice* DsDeviceCreate(HWND window, int flags, const char* filter, char* error) {
  // Allocation failure yields null with a message rather than an exception.
  auto* device = new (std::nothrow) DsDevice;
  if (device == nullptr) {
    Report(error, "[DsDeviceCreate] Failed to create handle to DsDevice !");
    return nullptr;
  }
  InitializeCriticalSection(&device->lock);
  device->version.dwOSVersionInfoSize = sizeof device->version;
  // Asked first with the size of the whole version field; if that is refused, again with the plain
  // OSVERSIONINFOA size.
  if (!GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&device->version))) {
    device->version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&device->version));
  }
  device->window = window;
  device->flags = flags;
  // Stored uppercased because AddEnumeratedDevice compares it with the uppercased module name.
  if (filter != nullptr) device->filter = Upper(filter);
  device->dsound = LoadLibraryA("dsound.dll");
  if (device->dsound == nullptr) {
    Report(error, "[DsDeviceCreate] Failed to call LoadLibrary(dsound.dll) !");
    // From here on failures go through DsDeviceDestroy, which also deletes the lock initialized
    // above.
    DsDeviceDestroy(device);
    return nullptr;
  }
  // KsDeviceEnumerate reaches DirectSound's private property set only through this pointer.
  device->getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(device->dsound, "DllGetClassObject"));
  if (device->getClassObject == nullptr) {
    Report(error, "[DsDeviceCreate] Failed to call GetProcAddress (DllGetClassObject)!");
    DsDeviceDestroy(device);
    return nullptr;
  }
  // Notices that cannot be registered leave their text; the handle still
  // scans and lists devices.
  if ((flags & kDsNotifyInterfaces) != 0) DsDeviceNotifyInterfaceInit(error, device);
  return device;
}

// Null is accepted; notices and the handle file go first, the lists are cleared under the lock,
// and dsound is unloaded only after them.
void DsDeviceDestroy(DsDevice* device) {
  if (device == nullptr) return;
  if (device->interfaceNotify != nullptr) UnregisterDeviceNotification(device->interfaceNotify);
  if (device->sourceNotify != nullptr) UnregisterDeviceNotification(device->sourceNotify);
  if (device->sourceFile != INVALID_HANDLE_VALUE) CloseHandle(device->sourceFile);
  {
    HandleLock lock(device);
    for (int i = 0; i < 2; ++i) {
      device->lists[i].clear();
      device->presentEntries[i].clear();
    }
  }
  if (device->dsound != nullptr) FreeLibrary(device->dsound);
  DeleteCriticalSection(&device->lock);
  delete device;
}

// The mask stays stored, so it also decides which devices later scans hand out.
int DsDeviceScanDevices(DsDevice* device, int mask, char* error) {
  if (device == nullptr) {
    Report(error, "[DsDeviceScanDevices] hDsDevice=NULL");
    return -1;
  }
  HandleLock lock(device);
  device->scanMask = mask;
  return KsDeviceEnumerate(device, error);
}

int DsDeviceGetNumDevice(DsDevice* device, int render, char* error) {
  if (device == nullptr) {
    Report(error, "[DsDeviceGetNumDevice] hDsDevice=NULL");
    return -1;
  }
  HandleLock lock(device);
  if (!device->scanned) {
    Report(error, "[DsDeviceGetNumDevice] pEnumDevice=NULL");
    return -1;
  }
  // Any nonzero render selects the render array.
  return static_cast<int>(device->presentEntries[render != 0 ? 1 : 0].size());
}

int DsDeviceGetDeviceInfo(DsDevice* device, int render, int index, DWORD size, DsDeviceInfo* out, char* error) {
  if (out == nullptr) {
    Report(error, "[DsDeviceGetDeviceInfo] pDsDeviceInfo=NULL");
    return -1;
  }
  // Callers must pass a buffer of at least one full DsDeviceInfo; exactly that many bytes are
  // written.
  if (size < sizeof(DsDeviceInfo)) {
    Report(error, "[DsDeviceGetDeviceInfo] buffer too small");
    return -1;
  }
  if (device == nullptr) {
    Report(error, "[DsDeviceGetDeviceInfo] hDsDevice=NULL");
    return -1;
  }
  HandleLock lock(device);
  if (!device->scanned) {
    Report(error, "[DsDeviceGetDeviceInfo] pEnumDevice=NULL");
    return -1;
  }
  const int flow = render != 0 ? 1 : 0;
  const std::vector<int>& present = device->presentEntries[flow];
  // The index counts handed-out devices of that flow, not positions in the full list.
  if (index < 0 || index >= static_cast<int>(present.size())) {
    Report(error, "[DsDeviceGetDeviceInfo] Index too large");
    return -1;
  }
  *out = device->lists[flow][present[index]].record;
  return 0;
}

int DsDeviceNotifyInterfaceInit(char* error, DsDevice* device) {
  if (device == nullptr) {
    Report(error, "[DsDeviceNotifyInterfaceInit] hDsDevice=NULL");
    return -1;
  }
  if (device->window == nullptr) {
    Report(error, "[DsDeviceNotifyInterfaceInit] hwndParent=NULL");
    return -1;
  }
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  // The class GUID depends on the major version stored at creation.
  filter.dbcc_classguid = device->version.dwMajorVersion >= 6 ? KSCATEGORY_AUDIO : KSCATEGORY_AUDIO_DEVICE;
  device->interfaceNotify = RegisterDeviceNotificationA(device->window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  if (device->interfaceNotify == nullptr) {
    char text[kErrorBytes];
    std::snprintf(text, sizeof text,
                  "[DsDeviceNotifyInterfaceInit] Register Device Interface Notification Error! (%08X)",
                  static_cast<unsigned>(GetLastError()));
    Report(error, text);
    return -1;
  }
  return 0;
}

int DsDeviceNotifySourceHandleInit(char* error, DsDevice* device, const char* devicePath) {
  if (device == nullptr) {
    Report(error, "[DsDeviceNotifySourceHandleInit] hDsDevice=NULL");
    return -1;
  }
  // Returns 0 without acting unless kDsNotifyExcludedHandle was given at creation, and after the
  // first registration, so repeated matches register once.
  if ((device->flags & kDsNotifyExcludedHandle) == 0 || device->sourceNotify != nullptr) return 0;
  if (device->window == nullptr || devicePath == nullptr) {
    Report(error, "[DsDeviceNotifyTargetHandleInit] hwndParent=NULL or lpszServiceName=NULL");
    return -1;
  }
  // The opened handle is kept in sourceFile and closed only by DsDeviceDestroy.
  HANDLE file = CreateFileA(devicePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    Report(error, "[DsDeviceNotifySourceHandleInit] failed to create file");
    return -1;
  }
  DEV_BROADCAST_HANDLE filter{};
  filter.dbch_size = sizeof filter;
  filter.dbch_devicetype = DBT_DEVTYP_HANDLE;
  filter.dbch_handle = file;
  device->sourceNotify = RegisterDeviceNotificationA(device->window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  if (device->sourceNotify == nullptr) {
    char text[kErrorBytes];
    std::snprintf(text, sizeof text,
                  "[DsDeviceNotifySourceHandleInit] Register Device Handle Notification Error! (%08X)",
                  static_cast<unsigned>(GetLastError()));
    Report(error, text);
    // On failure the new file is closed and sourceFile and excludedPath are left unchanged.
    CloseHandle(file);
    return -1;
  }
  device->sourceFile = file;
  device->excludedPath = devicePath;
  return 0;
}

}  // namespace kvwireless
