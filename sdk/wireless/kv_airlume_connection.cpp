// The connection object's methods. Nothing here ends another process: the
// engine window the maker's programs looked for is created by nobody in this
// system, and a title names no owner.
#include "sdk/wireless/kv_airlume_connection.h"

#include <cstring>
#include <new>
#include <string>

#include "sdk/core/kv_device.h"
#include "sdk/core/kv_device_category.h"
#include "sdk/core/kv_device_instance.h"
#include "sdk/wireless/user_data_record.h"
#include "sdk/wireless/zevr_base_protocol.h"

namespace kvwireless {

CKvAirlumeConnection::CKvAirlumeConnection(CKvAirlumeConnection** slot, const GUID& category,
                                           const DevicePathRecord* path)
    : m_guidCategory(category), m_ppDeviceSlot(slot), m_bAvailable(path != nullptr), m_engine(category, path) {
  if (path != nullptr) {
    m_pDevicePath = static_cast<DevicePathRecord*>(LocalAlloc(LPTR, path->size));
    if (m_pDevicePath != nullptr) std::memcpy(m_pDevicePath, path, path->size);
  }
}

CKvAirlumeConnection::~CKvAirlumeConnection() {
  if (m_ppDeviceSlot != nullptr && *m_ppDeviceSlot == this) *m_ppDeviceSlot = nullptr;
  if (m_pLocalInstance != nullptr) m_pLocalInstance->Release();
  if (m_pDiscoveredInstance != nullptr) m_pDiscoveredInstance->Release();
  if (m_pDevicePath != nullptr) LocalFree(m_pDevicePath);
}

HRESULT CKvAirlumeConnection::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!m_bAvailable || !IsEqualIID(riid, IID_IKvAirlumeConnection)) return E_NOINTERFACE;
  *object = static_cast<IKvAirlumeConnection*>(this);
  AddRef();
  return S_OK;
}

ULONG CKvAirlumeConnection::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

ULONG CKvAirlumeConnection::Release() {
  const LONG left = InterlockedDecrement(&m_cRef);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT CKvAirlumeConnection::StartEngine(HWND window, void* callback) {
  m_engine.Initialize(window, reinterpret_cast<AirlumeClientCallback>(callback));
  bool first, second;
  m_engine.GetPreferredSwitches(&first, &second);
  m_engine.SetPreferredSwitches(true, true);
  m_engine.ApplyPreferredPlayback(1);
  m_engine.SetPreferredSwitches(first, second);
  m_engine.ApplyPreferredPlayback(0);
  return S_OK;
}

HRESULT CKvAirlumeConnection::StopEngine() {
  m_engine.RequestScan();
  return S_OK;
}

HRESULT CKvAirlumeConnection::SelectDevice(const BYTE* address, int* index) {
  if (address == nullptr) return E_FAIL;
  const int session = m_engine.FindSession(address);
  if (session < 0 || m_engine.OpenSession(session) == 0) return E_FAIL;
  if (index != nullptr) *index = -1;
  // With the session open the wireless category lists the device again and
  // hands out its instance, first in the list.
  kvsdk::CKvAirlumeDeviceCategory* category = m_pDevice != nullptr ? m_pDevice->WirelessCategory() : nullptr;
  if (category == nullptr) return S_OK;
  category->EnumerateDevices();
  int count = 0;
  if (SUCCEEDED(category->GetInstanceCount(&count)) && count > 0 && index != nullptr) *index = 0;
  return S_OK;
}

HRESULT CKvAirlumeConnection::Disconnect() {
  if (m_engine.CloseSession() == 0) return E_FAIL;
  m_engine.ApplyPreferredPlayback(1);
  return S_OK;
}

// Each local device's name followed by "#"; a null text asks for the size
// of the whole text with its terminator. Only the size query rescans, so the
// text that follows it is the one that was measured.
HRESULT CKvAirlumeConnection::GetDeviceNames(char* text, int* value) {
  if (text == nullptr) m_engine.ScanLocalDevices();
  std::string names;
  for (int i = 0; i < m_engine.LocalDeviceCount(); ++i) {
    const char* name = m_engine.LocalDevice(i).description;
    names.append(name, strnlen(name, sizeof m_engine.LocalDevice(i).description)).append("#");
  }
  if (text == nullptr) {
    if (value != nullptr) *value = static_cast<int>(names.size() + 1);
    return S_OK;
  }
  std::memcpy(text, names.c_str(), names.size() + 1);
  if (value != nullptr) *value = m_engine.LocalDeviceCount();
  return S_OK;
}

HRESULT CKvAirlumeConnection::ConnectDevice(int index, IUnknown** instance) {
  if (instance != nullptr) *instance = nullptr;
  if (m_engine.SelectLocalDevice(index) == 0) return E_FAIL;
  return HandOutInstance(&m_pLocalInstance, instance);
}

HRESULT CKvAirlumeConnection::GetStreamParam(int* milliseconds) {
  if (milliseconds == nullptr) return E_FAIL;
  if (m_engine.SelectedSession() < 0) {
    *milliseconds = 0;
    return E_FAIL;
  }
  *milliseconds = m_engine.StreamParameter();
  return S_OK;
}

HRESULT CKvAirlumeConnection::SetStreamParam(int milliseconds) {
  if (m_engine.SelectedSession() < 0 || m_engine.Reconnect(milliseconds) == 0) return E_FAIL;
  return S_OK;
}

HRESULT CKvAirlumeConnection::GetBufferLevel(int* percent) {
  if (percent == nullptr) return E_FAIL;
  *percent = 0;
  if (m_engine.SelectedSession() < 0) return E_FAIL;
  const int parameter = m_engine.StreamParameter();
  const int buffered = m_engine.GetDeviceBufferMs();
  if (parameter == 0 || buffered < 0) return S_OK;
  *percent = buffered > parameter ? 100 : buffered * 100 / parameter;
  return S_OK;
}

HRESULT CKvAirlumeConnection::EnableDiscovery(int enable) {
  if (enable != 0) {
    m_engine.Stop();
  } else if (m_engine.Initialize(nullptr, nullptr) != 0) {
    // As the configuration object's release does: left stopped, the engine
    // would run with its local helper refused, a stream without PC audio.
    m_engine.ClearStopped();
  }
  return S_OK;
}

HRESULT CKvAirlumeConnection::ScanDevices() {
  ZevrBaseProtocol::Initialize(&UserData());
  ZevrBaseProtocol::Scan(&UserData());
  return S_OK;
}

HRESULT CKvAirlumeConnection::DisconnectDiscoveredDevice() {
  if (m_nSelectedDiscovered >= 0) {
    DiscoveredDevice device;
    {
      UserDataLock lock;
      device = UserData().discovered[m_nSelectedDiscovered];
    }
    ZevrBaseProtocol::Disconnect(&device);
  }
  m_nSelectedDiscovered = -1;
  return S_OK;
}

// A null record buffer only counts; a buffer must hold every listed record
// (at most 16).
HRESULT CKvAirlumeConnection::GetDiscoveredDevices(BYTE* records, int* count) {
  UserDataLock lock;
  const int listed = UserData().discoveredCount;
  if (records != nullptr) std::memcpy(records, UserData().discovered, sizeof(DiscoveredDevice) * listed);
  if (count != nullptr) *count = listed;
  return S_OK;
}

HRESULT CKvAirlumeConnection::OpenDiscoveredDevice(int index, IUnknown** instance) {
  if (instance != nullptr) *instance = nullptr;
  DiscoveredDevice device;
  {
    UserDataLock lock;
    if (index < 0 || index >= UserData().discoveredCount) return E_FAIL;
    device = UserData().discovered[index];
  }
  ZevrBaseProtocol::ConnectThread(&device, 0);
  m_nSelectedDiscovered = index;
  return HandOutInstance(&m_pDiscoveredInstance, instance);
}

HRESULT CKvAirlumeConnection::HandOutInstance(IUnknown** cache, IUnknown** instance) {
  if (instance == nullptr) return E_POINTER;
  if (*cache == nullptr) {
    kvsdk::CategoryEntry entry{};
    entry.set = m_guidCategory;
    entry.path = m_pDevicePath;
    // No parent: an instance a client still holds after the connection is
    // gone would otherwise clear its slot in the freed connection on its
    // last release.
    auto* made = new (std::nothrow)
        kvsdk::CKvDeviceInstance(nullptr, kvsdk::FamilyKind::WirelessConnection, 0, entry);
    if (made == nullptr) return S_OK;  // as the road has it: not reported
    made->SetWirelessEngine(&m_engine);
    made->AddRef();
    *cache = static_cast<IKvDeviceInstance*>(made);
  }
  return (*cache)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(instance));
}

}  // namespace kvwireless
