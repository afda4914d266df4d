// CDivoFactory: enumeration over the topology interfaces and the record
// list it keeps.
#include "divo/divo_factory.h"

#include <ks.h>
#include <setupapi.h>

#include <cstring>
#include <new>

#include "divo/divo_device.h"

namespace divo {

namespace {

// The path of the first topology interface of one device, or "".
std::string FirstInterfacePath(HDEVINFO list, SP_DEVINFO_DATA* device) {
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof(data);
  if (!SetupDiEnumDeviceInterfaces(list, device, &KSCATEGORY_TOPOLOGY, 0, &data)) return {};
  DWORD required = 0;
  SetupDiGetDeviceInterfaceDetailA(list, &data, nullptr, 0, &required, nullptr);
  if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return {};
  std::vector<BYTE> bytes(required + 1, 0);
  auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(bytes.data());
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  if (!SetupDiGetDeviceInterfaceDetailA(list, &data, detail, required, nullptr, nullptr)) return {};
  return std::string(detail->DevicePath);
}

}  // namespace

CDivoFactory::CDivoFactory() : DivoObject<IDivoFactory>(IID_IDivoFactory) { InitializeCriticalSection(&m_Lock); }

CDivoFactory::~CDivoFactory() { DeleteCriticalSection(&m_Lock); }

HRESULT CDivoFactory::Create(IDivoFactory** factory) {
  if (factory == nullptr) return E_POINTER;
  *factory = new (std::nothrow) CDivoFactory();
  return *factory == nullptr ? E_OUTOFMEMORY : S_OK;
}

void CDivoFactory::Enumerate() {
  HDEVINFO list = SetupDiGetClassDevsA(&KSCATEGORY_TOPOLOGY, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
  if (list == INVALID_HANDLE_VALUE) return;
  for (DWORD index = 0;; ++index) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    if (!SetupDiEnumDeviceInfo(list, index, &device)) break;
    char instanceId[512] = {};
    if (!SetupDiGetDeviceInstanceIdA(list, &device, instanceId, sizeof(instanceId), nullptr)) continue;
    const std::string path = FirstInterfacePath(list, &device);
    if (path.empty()) continue;
    DeviceRecord record{path, {}, 0};
    CDivoDevice* object = nullptr;
    if (FAILED(CDivoDevice::Create(path.c_str(), nullptr, nullptr, nullptr, &record.Identity, &record.Version,
                                   &object))) {
      continue;
    }
    object->Release();
    m_Records.push_back(std::move(record));
  }
  SetupDiDestroyDeviceInfoList(list);
}

const CDivoFactory::DeviceRecord* CDivoFactory::Matching(const GUID* identity, ULONG index) const {
  for (const DeviceRecord& record : m_Records) {
    if (identity != nullptr && !IsEqualGUID(record.Identity, *identity)) continue;
    if (index-- == 0) return &record;
  }
  return nullptr;
}

HRESULT CDivoFactory::GetDeviceCount(const GUID* identity, BOOL refresh, ULONG* count) {
  if (count == nullptr) return E_POINTER;
  EnterCriticalSection(&m_Lock);
  if (refresh) {
    m_Records.clear();
    Enumerate();
  }
  ULONG n = 0;
  while (Matching(identity, n) != nullptr) ++n;
  LeaveCriticalSection(&m_Lock);
  *count = n;
  return S_OK;
}

HRESULT CDivoFactory::GetDevicePath(char* buffer, const GUID* identity, ULONG index) {
  if (buffer == nullptr) return E_FAIL;
  // Locked too: a refresh on another thread empties the list being read.
  EnterCriticalSection(&m_Lock);
  const DeviceRecord* record = Matching(identity, index);
  // Paths were at most 511 characters when listed; the caller's buffer is 512.
  const bool found = record != nullptr && record->Path.size() < DIVO_PATH_CHARS;
  if (found) std::memcpy(buffer, record->Path.c_str(), record->Path.size() + 1);
  LeaveCriticalSection(&m_Lock);
  return found ? S_OK : E_FAIL;
}

HRESULT CDivoFactory::GetDeviceInfo(void* out16, ULONG index) {
  if (out16 == nullptr) return E_FAIL;
  EnterCriticalSection(&m_Lock);
  const DeviceRecord* record = Matching(nullptr, index);
  if (record != nullptr) std::memcpy(out16, &record->Identity, sizeof(GUID));
  LeaveCriticalSection(&m_Lock);
  return record != nullptr ? S_OK : E_FAIL;
}

HRESULT CDivoFactory::CreateDevice(IDivoDevice** device, const GUID* identity, ULONG index, void* context,
                                   DIVO_DEVICE_ROUTINE routine) {
  if (device == nullptr) return E_FAIL;
  *device = nullptr;
  char path[DIVO_PATH_CHARS] = {};
  if (FAILED(GetDevicePath(path, identity, index))) return E_FAIL;
  EnterCriticalSection(&m_Lock);
  CDivoDevice* object = nullptr;
  const HRESULT hr = CDivoDevice::Create(path, identity, context, routine, nullptr, nullptr, &object);
  LeaveCriticalSection(&m_Lock);
  if (FAILED(hr)) return E_FAIL;
  *device = object;
  return S_OK;
}

}  // namespace divo
