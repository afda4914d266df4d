// The engine object: one client's session list, stream selection and stream
// format over the process-wide session layer. Notifications arrive on the
// session layer's threads; the list is changed only under the engine lock,
// and the client hears of changes outside it.
#include "sdk/wireless/drovel.h"

#include <cstring>

#include "sdk/core/driver_property_access.h"
#include "sdk/wireless/asio_capture_host.h"
#include "sdk/wireless/session_layer.h"
#include "sdk/wireless/stream_connection.h"

namespace kvwireless {
namespace {

// The session wait is up to 3 s. Helper creation gets 30 tries 100 ms apart, and the enumerator
// wait is 20 polls of 500 ms, so up to 10 s.
constexpr DWORD kSessionWaitMs = 3000;
constexpr DWORD kHelperRestartMs = 100;
constexpr int kHelperCreateTries = 30;
constexpr int kEnumeratorWaits = 20;
constexpr DWORD kEnumeratorWaitMs = 500;
constexpr ULONG kDriverKeySelector = 9;
constexpr ULONG kModelRecordId = 41;
constexpr ULONG kModelRecordBytes = 32;

class EngineLock {
 public:
  explicit EngineLock(CRITICAL_SECTION* lock) : lock_(lock) { EnterCriticalSection(lock_); }
  ~EngineLock() { LeaveCriticalSection(lock_); }
  EngineLock(const EngineLock&) = delete;
  EngineLock& operator=(const EngineLock&) = delete;

 private:
  CRITICAL_SECTION* lock_;
};

// code must hold at least 5 bytes.
bool Dashed(const char* code) { return code[4] == '-'; }

// Reads a 4-byte word in native byte order. memcpy allows an offset that is not aligned.
uint32_t Word(const uint8_t* record, int offset) {
  uint32_t v;
  std::memcpy(&v, record + offset, 4);
  return v;
}

// The 32-byte model record of property 41; the driver of this system does
// not serve it, so both directions usually fail.
int GetSetModelCode(const GUID& set, const DevicePathRecord* path, bool write, uint32_t* word1, uint32_t* word2,
                    uint32_t* word3, char* code) {
  uint8_t record[kModelRecordBytes] = {};
  if (write) {
    std::memcpy(record, word1, 4);
    std::memcpy(record + 8, code, 8);
    std::memcpy(record + 16, word3, 4);
    std::memcpy(record + 20, word2, 4);
    return kvsdk::KsPropertySet(set, path, kModelRecordId, record, sizeof record);
  }
  if (!kvsdk::KsPropertyGet(set, path, kModelRecordId, record, sizeof record)) return 0;
  *word1 = Word(record, 0);
  *word3 = Word(record, 16);
  *word2 = Word(record, 20);
  if (code != nullptr) std::memcpy(code, record + 8, 8);
  return 1;
}

// Reads the two info words at bytes 24 and 28 of the same record.
int GetModelCodeInfo(const GUID& set, const DevicePathRecord* path, uint32_t* info1, uint32_t* info2) {
  uint8_t record[kModelRecordBytes] = {};
  if (!kvsdk::KsPropertyGet(set, path, kModelRecordId, record, sizeof record)) return 0;
  *info1 = Word(record, 24);
  *info2 = Word(record, 28);
  return 1;
}

}  // namespace

// A pair differs when only one code has the dash. When neither does, word1 decides. When both do,
// their 8 code bytes decide.
bool ModelCodeDiffers(uint32_t word1, const char* code, uint32_t otherWord1, const char* otherCode) {
  if (Dashed(code) != Dashed(otherCode)) return true;
  if (!Dashed(code)) return word1 != otherWord1;
  return std::memcmp(code, otherCode, 8) != 0;
}

// Output codes 16 and 32 give format 1 with 2 channels at 48000 Hz. Other codes give format 0, and
// output code 2 runs at 44100 Hz. Speaker configs 3 and 5 give 4 channels, 6 gives 6, and any
// other gives 2.
StreamFormatRecord StreamFormatFor(uint8_t outputCode, uint8_t speakerConfig) {
  StreamFormatRecord format;
  format.bitsPerSample = 16;
  if (outputCode == 16 || outputCode == 32) {
    format.format = 1;
    format.channels = 2;
    format.rate = 48000;
    return format;
  }
  format.format = 0;
  format.channels = speakerConfig == 3 || speakerConfig == 5 ? 4 : speakerConfig == 6 ? 6 : 2;
  format.rate = outputCode == 2 ? 44100 : 48000;
  return format;
}

CDrovel::CDrovel(const GUID& category, const DevicePathRecord* path) : m_guidCategory(category) {
  // A record is copied only when its size runs from one byte past its size word up to the limit.
  // Otherwise no device path is kept.
  if (path != nullptr && path->size >= sizeof(DWORD) + 1 && path->size <= kvsdk::kMaxDevicePathRecord) {
    m_pDevicePath = static_cast<DevicePathRecord*>(LocalAlloc(LPTR, path->size));
    if (m_pDevicePath != nullptr) std::memcpy(m_pDevicePath, path, path->size);
  }
  InitializeCriticalSection(&m_lock);
  kvsdk::RegisterWirelessEngine(this);
}

CDrovel::~CDrovel() {
  // The engine is unregistered first. The lock is deleted only after Stop, because Stop and the
  // methods it calls take it.
  kvsdk::ForgetWirelessEngine(this);
  Stop();
  DeleteCriticalSection(&m_lock);
  if (m_pDevicePath != nullptr) LocalFree(m_pDevicePath);
}

int CDrovel::Initialize(HWND window, AirlumeClientCallback callback) {
  if (window != nullptr) {
    // An invalid window fails Initialize. A null window keeps the previous one.
    if (!IsWindow(window)) return 0;
    m_hwndClient = window;
  }
  // Both events auto-reset, so each wait in OpenSession or CloseSession takes one signal.
  if (m_hConnected == nullptr) m_hConnected = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (m_hDisconnected == nullptr) m_hDisconnected = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (m_hConnected == nullptr || m_hDisconnected == nullptr) return 0;
  if (callback != nullptr) m_pCallback = callback;
  FindDevicePlaybackName();
  UpdateStreamFormat();
  // The capture driver is probed only when StartEngine returns 0. Initialize still returns 1 when
  // StartEngine fails.
  if (StartEngine(OnProtocolNotify, this) == 0) LoadCaptureDriver(nullptr, WriteCaptured, 0);
  CreateDeviceEnumerator(1);
  ScanLocalDevices();
  return 1;
}

void CDrovel::Stop() {
  // Set first so StartLocalHelper refuses to start while teardown runs.
  m_bStopped = true;
  CreateDeviceEnumerator(0);
  StopLocalHelper();
  // The session is closed while both events still exist, because CloseSession waits on
  // m_hDisconnected. The events are closed only after that.
  CloseSession();
  ShutdownEngine();
  {
    EngineLock lock(&m_lock);
    m_nSessions = 0;
    m_nSelected = -1;
    m_bStreaming = false;
  }
  if (m_hConnected != nullptr) CloseHandle(m_hConnected);
  if (m_hDisconnected != nullptr) CloseHandle(m_hDisconnected);
  m_hConnected = m_hDisconnected = nullptr;
}

int CDrovel::UpdateStreamFormat() {
  uint8_t output[12] = {}, speaker[12] = {};
  // Without the speaker configuration, nothing changes and 0 is returned.
  if (!kvsdk::KsPropertyGet(m_guidCategory, m_pDevicePath, kvsdk::DEVCTRL_SPEAKER_CONFIG, speaker, sizeof speaker))
    return 0;
  const bool haveOutput =
      kvsdk::KsPropertyGet(m_guidCategory, m_pDevicePath, kvsdk::DEVCTRL_DIGITAL_OUTPUT, output, sizeof output) != 0;
  StreamFormatRecord format = StreamFormatFor(output[0], speaker[4]);
  // A failed output read keeps pass-through and rate; the speakers' channels
  // are still taken, and the rates below follow them.
  if (!haveOutput) {
    format.format = m_format.format;
    format.rate = m_format.rate;
  }
  EngineLock lock(&m_lock);
  m_format = format;
  // For example, 2 channels at 48000 Hz give 192000 bytes a second, so a 96000-byte device buffer
  // is 500 ms.
  m_nBytesPerSecond = format.channels * format.rate * 2;
  if (m_nBytesPerSecond != 0) m_nDeviceBufferMs = static_cast<int>(uint64_t{m_nDeviceBufferBytes} * 1000 / m_nBytesPerSecond);
  return haveOutput ? 1 : 0;
}

// The capture stops at once; the reconnect that follows (Reconnect, from the
// SDK's timer) starts it again with the new format when the device accepts.
int CDrovel::RefreshStreamFormat() {
  UpdateStreamFormat();
  // A nonzero argument stops the capture.
  if (m_nSelected >= 0) SignalStreamThread(1);
  return 1;
}

int CDrovel::Reconnect(int parameterMs) {
  // The value is kept even with no stream selected, and OpenSession uses it next.
  m_nStreamParameter = parameterMs;
  if (m_nSelected < 0) return 0;
  ReconnectStream(parameterMs, m_modelInfo1, m_modelInfo2);
  return 1;
}

int CDrovel::FindSession(const uint8_t* address) {
  EngineLock lock(&m_lock);
  for (int i = 0; i < m_nSessions; ++i)
    if (std::memcmp(m_sessions[i].address, address, 6) == 0) return i;
  return -1;
}

int CDrovel::OpenSession(int index) {
  SessionRecord record;
  {
    EngineLock lock(&m_lock);
    // A record with an owner text belongs to another client and is refused. While streaming, the
    // call returns 1 and opens nothing new.
    if (index < 0 || index >= m_nSessions || m_sessions[index].owner[0] != '\0') return 0;
    if (m_bStreaming) return 1;
    // The record is copied so the lock is not held across the property calls and the helper stop.
    record = m_sessions[index];
  }
  StopLocalHelper();
  uint32_t word1 = 0, word2 = 0, word3 = 0;
  char code[8] = {};
  if (GetSetModelCode(m_guidCategory, m_pDevicePath, false, &word1, &word2, &word3, code) &&
      ModelCodeDiffers(record.modelWord, record.modelCode, word1, code)) {
    uint32_t w1 = record.modelWord, w2 = record.modelWord2, w3 = record.modelWord3;
    GetSetModelCode(m_guidCategory, m_pDevicePath, true, &w1, &w2, &w3, record.modelCode);
    UpdateStreamFormat();
  }
  uint32_t info1 = 0, info2 = 0;
  if (GetModelCodeInfo(m_guidCategory, m_pDevicePath, &info1, &info2)) m_modelInfo1 = info1, m_modelInfo2 = info2;

  StreamFormatRecord format;
  int parameter;
  {
    EngineLock lock(&m_lock);
    m_nDeviceBufferBytes = record.deviceBufferSize;
    const uint32_t bytesPerSecond = m_format.channels * m_format.bitsPerSample / 8 * m_format.rate;
    if (bytesPerSecond != 0) m_nDeviceBufferMs = static_cast<int>(uint64_t{m_nDeviceBufferBytes} * 1000 / bytesPerSecond);
    // The stream parameter is capped at the device buffer: 500 ms of buffer caps a parameter of
    // 800 at 500.
    if (m_nStreamParameter > m_nDeviceBufferMs) m_nStreamParameter = m_nDeviceBufferMs;
    // The selection stays cleared until OnAccepted sets it from the accepted address.
    m_nSelected = -1;
    // The opened stream always uses format 0, whatever the device reported.
    m_format.format = 0;
    format = m_format;
    parameter = m_nStreamParameter;
  }
  if (OpenStream(record.address, &format, parameter, m_modelInfo1, m_modelInfo2) != 0) return 0;
  m_bOpenRequested = true;
  // Success is OnAccepted signalling m_hConnected within 3 s.
  return WaitForSingleObject(m_hConnected, kSessionWaitMs) == WAIT_OBJECT_0 ? 1 : 0;
}

int CDrovel::CloseSession() {
  uint8_t address[6];
  {
    EngineLock lock(&m_lock);
    // With nothing selected, there is nothing to close and 0 is returned.
    if (m_nSelected < 0) return 0;
    std::memcpy(address, m_sessions[m_nSelected].address, 6);
  }
  Layer().linkFlag = true;
  if (DisconnectSession(address) != 0) return 0;
  // Waits up to 3 s for OnClosed to signal.
  return m_hDisconnected != nullptr && WaitForSingleObject(m_hDisconnected, kSessionWaitMs) == WAIT_OBJECT_0 ? 1 : 0;
}

int CDrovel::GetDeviceBufferMs() {
  uint32_t bytesPerSecond;
  {
    EngineLock lock(&m_lock);
    if (m_nSelected < 0) return 0;
    bytesPerSecond = m_nBytesPerSecond;
  }
  const uint32_t level = GetStreamBufferLevel(Layer().streamSession);
  // The stream buffer level is turned into ms: 48000 bytes at 192000 bytes a second is 250 ms.
  return bytesPerSecond == 0 ? 0 : static_cast<int>(uint64_t{level} * 1000 / bytesPerSecond);
}

int CDrovel::RequestScan() {
  if (!m_bScanPermitted) return 0;
  SendScan(true);
  return 1;
}

// The enumerator leaves out the wireless device's own driver (the filter is
// its driver key); without a driver key there is nothing to leave out and
// nothing is listed.
int CDrovel::CreateDeviceEnumerator(int flag) {
  if (flag == 0) {
    EngineLock lock(&m_lock);
    // flag 0 destroys the enumerator under the lock.
    DsDeviceDestroy(m_pEnumerator);
    m_pEnumerator = nullptr;
    return 1;
  }
  // Waits up to 10 s for an earlier enumerator to be destroyed elsewhere. If it remains, it is
  // kept and 1 is returned.
  for (int i = 0; i < kEnumeratorWaits && m_pEnumerator != nullptr; ++i) Sleep(kEnumeratorWaitMs);
  if (m_pEnumerator != nullptr) return 1;
  if (!kvsdk::GetDriverInfoString({m_guidCategory, m_pDevicePath}, kDriverKeySelector, m_szDriverKey,
                                  sizeof m_szDriverKey))
    return 1;
  EngineLock lock(&m_lock);
  m_pEnumerator = DsDeviceCreate(m_hwndClient, kDsNotifyInterfaces | kDsNotifyExcludedHandle | kDsNotifyUnused,
                                m_szDriverKey, nullptr);
  return m_pEnumerator != nullptr ? 1 : 0;
}

void CDrovel::ScanLocalDevices() {
  if (m_pEnumerator != nullptr) DsDeviceScanDevices(m_pEnumerator, -1, nullptr);
  RebuildLocalDeviceList();
}

void CDrovel::RebuildLocalDeviceList() {
  {
    EngineLock lock(&m_lock);
    // The count is clamped to 0 through kMaxLocalDevices.
    int count = m_pEnumerator != nullptr ? DsDeviceGetNumDevice(m_pEnumerator, 1, nullptr) : 0;
    if (count < 0) count = 0;
    if (count > kMaxLocalDevices) count = kMaxLocalDevices;
    int kept = 0;
    // Successful records are packed to the front. A failed read leaves its slot to be overwritten
    // by the next device.
    for (int i = 0; i < count; ++i)
      if (DsDeviceGetDeviceInfo(m_pEnumerator, 1, i, sizeof m_localDevices[kept], &m_localDevices[kept], nullptr) == 0)
        ++kept;
    m_nLocalDevices = kept;
    // A selection past the rebuilt list is dropped.
    if (m_nSelectedLocal >= kept) m_nSelectedLocal = -1;
  }
  ChooseLocalDevice(1);
}

// The device with the smallest positive vendor type, or else the last one of
// type 0 with a name.
int CDrovel::ChooseLocalDevice(int apply) {
  if (!apply) return m_nSelectedLocal;
  if (m_nLocalDevices == 0) return -1;
  // With nothing selected, devices are tried in order until one starts the helper.
  if (m_nSelectedLocal < 0) {
    for (int i = 0; i < m_nLocalDevices; ++i)
      if (SelectLocalDevice(i)) break;
  }
  int chosen = -1;
  for (int i = 0; i < m_nLocalDevices; ++i) {
    const uint32_t type = m_localDevices[i].vendorType;
    // With vendor types 0, 3 and 2, index 2 is chosen.
    if (type > 0 && (chosen < 0 || type < m_localDevices[chosen].vendorType)) chosen = i;
  }
  for (int i = m_nLocalDevices - 1; chosen < 0 && i >= 0; --i) {
    if (m_localDevices[i].description[0] != '\0') chosen = i;  // the last one of type 0
  }
  if (chosen < 0) return m_nSelectedLocal;
  m_nSelectedLocal = -1;  // a restart even when it is the selected one
  SelectLocalDevice(chosen);
  return chosen;
}

int CDrovel::SelectLocalDevice(int index) {
  if (index < 0 || index >= m_nLocalDevices) return 0;
  m_nSelectedLocal = index;
  // While streaming, only the index is recorded, and the helper is left alone.
  if (m_bStreaming) return 1;
  StopLocalHelper();
  // The helper is stopped and started again, with one retry 100 ms later.
  Sleep(kHelperRestartMs);
  if (StartLocalHelper()) return 1;
  Sleep(kHelperRestartMs);
  return StartLocalHelper();
}

int CDrovel::StartLocalHelper() {
  if (m_bStreaming || m_bStopped || !m_bHelperPermitted) return 0;
  if (m_bHelperStarted) return 1;
  if (m_nSelectedLocal < 0) return 0;
  // Up to 30 creation tries 100 ms apart, each of which may itself start the helper program.
  for (int i = 0; m_pHelper == nullptr && i < kHelperCreateTries; ++i) {
    m_pHelper = Asio2DsExCreate(0, 0, nullptr);
    if (m_pHelper == nullptr) Sleep(kHelperRestartMs);
  }
  if (m_pHelper == nullptr) return 0;
  // A failed start stops and releases the new handle, so the next call creates a fresh one.
  if (Asio2DsExStart(m_pHelper, &m_localDevices[m_nSelectedLocal], nullptr) != 0) {
    Asio2DsExStop(m_pHelper);
    Asio2DsExRelease(m_pHelper);
    m_pHelper = nullptr;
    return 0;
  }
  m_bHelperStarted = true;
  return 1;
}

void CDrovel::StopLocalHelper() {
  if (m_pHelper == nullptr) return;
  Asio2DsExStop(m_pHelper);
  Asio2DsExRelease(m_pHelper);
  m_pHelper = nullptr;
  m_bHelperStarted = false;
}

void CDrovel::Post(UINT message, WPARAM wParam) {
  // The message is posted only while the client window still exists. lParam is always 0.
  if (m_hwndClient != nullptr && IsWindow(m_hwndClient)) PostMessageA(m_hwndClient, message, wParam, 0);
}

// The caller holds the engine lock.
int CDrovel::BuildEntries(ClientEntry* entries) {
  for (int i = 0; i < m_nSessions; ++i) {
    const SessionRecord& r = m_sessions[i];
    ClientEntry& e = entries[i];
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.address, r.address, 6);
    std::memcpy(e.name, r.name, sizeof e.name);
    e.value = r.valueAfterFormats;
    std::memcpy(e.ownerAddress, r.ownerAddress, 6);
    std::memcpy(e.owner, r.owner, sizeof e.owner);
    // Text A is 32 bytes in the record; the entry's two further bytes stay 0.
    std::memcpy(e.textA, r.textA, sizeof r.textA);
    e.wordB = r.wordB;
    e.modelWord3 = r.modelWord3;
    e.modelWord2 = r.modelWord2;
  }
  return m_nSessions;
}

void CDrovel::OnSessionRecord(const SessionRecord& record) {
  ClientEntry entries[kMaxSessions];
  int count;
  {
    // The record replaces the entry with the same address or is appended. The snapshot is built
    // under the lock, and the callback runs after the lock is released.
    EngineLock lock(&m_lock);
    int i = 0;
    while (i < m_nSessions && std::memcmp(m_sessions[i].address, record.address, 6) != 0) ++i;
    if (i == m_nSessions) {
      if (m_nSessions == kMaxSessions) return;  // never more than the layer keeps
      ++m_nSessions;
    }
    m_sessions[i] = record;
    count = BuildEntries(entries);
  }
  if (m_pCallback != nullptr) m_pCallback(kNotifyDeviceChanged, entries, count);
}

void CDrovel::OnRemoved(const uint8_t* address) {
  ClientEntry entries[kMaxSessions];
  int count;
  bool removed = false;
  {
    EngineLock lock(&m_lock);
    for (int i = 0; i < m_nSessions; ++i) {
      if (std::memcmp(m_sessions[i].address, address, 6) != 0) continue;
      // Shifts the later records down by one. Removing the last record moves 0 bytes.
      std::memmove(&m_sessions[i], &m_sessions[i + 1], sizeof(SessionRecord) * (m_nSessions - i - 1));
      --m_nSessions;
      // The selected record itself going leaves nothing selected; kept as
      // it was, the index would name the next device or a place past the list.
      if (m_nSelected > i) --m_nSelected;
      else if (m_nSelected == i) m_nSelected = -1;
      removed = true;
      break;
    }
    count = BuildEntries(entries);
  }
  // The window hears only of an actual removal, while the callback always gets the current list.
  if (removed) Post(WM_AIRLUME_DEVICE_REMOVED, 0);
  if (m_pCallback != nullptr) m_pCallback(kNotifyDeviceRemoved, entries, count);
}

void CDrovel::StreamAccepted(int index) {
  {
    EngineLock lock(&m_lock);
    // The lock is released for StopLocalHelper, which sends messages and sleeps. The list can
    // shrink meanwhile, so the index is checked again afterwards.
    if (index < 0 || index >= m_nSessions) return;
  }
  StopLocalHelper();
  EngineLock lock(&m_lock);
  if (index >= m_nSessions) return;
  m_bStreaming = true;
  m_nDeviceBufferBytes = m_sessions[index].deviceBufferSize;
  if (m_nBytesPerSecond != 0) m_nDeviceBufferMs = static_cast<int>(uint64_t{m_nDeviceBufferBytes} * 1000 / m_nBytesPerSecond);
  if (m_nStreamParameter > m_nDeviceBufferMs) m_nStreamParameter = m_nDeviceBufferMs;
}

void CDrovel::OnAccepted(void* data) {
  // FindSession takes the lock itself, so the lookup runs before the block. An unknown address
  // gives -1: StreamAccepted then does nothing, but m_hConnected is still signalled.
  int selected = FindSession(static_cast<const uint8_t*>(data));
  {
    EngineLock lock(&m_lock);
    m_nSelected = selected;
  }
  if (m_hConnected != nullptr) SetEvent(m_hConnected);
  StreamAccepted(selected);
  Post(WM_AIRLUME_STREAM_ACCEPTED, 0);
  if (m_pCallback != nullptr) m_pCallback(kNotifyStreamAccepted, data, reinterpret_cast<INT_PTR>(this));
}

void CDrovel::OnClosed(void* data) {
  const uint8_t* notice = static_cast<const uint8_t*>(data);
  {
    EngineLock lock(&m_lock);
    if (m_nSelected >= 0 && std::memcmp(m_sessions[m_nSelected].address, notice, 6) == 0)
      std::memcpy(m_sessions[m_nSelected].ownerAddress, notice + 6, 6);
    m_nSelected = -1;
    m_bStreaming = false;
  }
  if (m_hDisconnected != nullptr) SetEvent(m_hDisconnected);
  Post(WM_AIRLUME_STREAM_CLOSED, 0);
  if (m_pCallback != nullptr) m_pCallback(kNotifyStreamClosed, data, reinterpret_cast<INT_PTR>(this));
}

// Static entry point for the session layer's notifications. context is the engine given to
// StartEngine, and a null engine or null data is ignored.
void CDrovel::OnProtocolNotify(int type, void* data, void* context) {
  auto* self = static_cast<CDrovel*>(context);
  if (self == nullptr || data == nullptr) return;
  switch (type) {
    case kNotifyDeviceChanged:
      self->OnSessionRecord(*static_cast<const SessionRecord*>(data));
      break;
    case kNotifyDeviceRemoved:
      self->OnRemoved(static_cast<const uint8_t*>(data));
      break;
    case kNotifyStreamAccepted:
      self->OnAccepted(data);
      break;
    case kNotifyStreamClosed:
      self->OnClosed(data);
      break;
    case kNotifyFormatChanged: {
      StreamFormatRecord format;
      // The format is copied out with memcpy. Only its format field goes to the window, as wParam.
      std::memcpy(&format, data, sizeof format);
      self->Post(WM_AIRLUME_FORMAT_CHANGED, format.format);
      if (self->m_pCallback != nullptr) self->m_pCallback(type, data, reinterpret_cast<INT_PTR>(self));
      break;
    }
    default:
      break;
  }
}

}  // namespace kvwireless
