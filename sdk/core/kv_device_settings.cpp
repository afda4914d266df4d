// The device-setting feature classes: single items read and written as the
// driver keeps them, the miscellaneous driver values and blocks (sizes
// checked before any copy), and the jack object whose thread turns the
// driver's jack event into a notice to the client window.
#include "sdk/include/kv_device_settings.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "sdk/core/device_registry_names.h"
#include "sdk/core/driver_answers.h"
#include "sdk/core/kv_audio.h"
#include "sdk/core/feature_creators.h"
#include "sdk/core/kv_feature.h"
#include "sdk/core/property_accessors.h"
#include "sdk/core/request_table.h"

namespace kvsdk {
namespace {

// Driver property item IDs used by the feature classes below.
constexpr ULONG kOemFlags = 12, kLevelMeters = 17, kEngineRecord = 33, kMultiStreaming = 34, kJackRecord = 45;
constexpr ULONG kFrontPanel = 49, kRollOff = 51, kNodeSwitch = 108, kHookControl = 110, kHdmi = 114;
constexpr ULONG kHpImpedance = 118, kFrontPanelConfig = 129;
// Byte lengths of the HDMI record and the front-panel configuration record.
constexpr ULONG kHdmiSize = 12, kFrontPanelConfigSize = 8;
// The first field of the front-panel record, which selects a get or a set.
constexpr DWORD kFrontPanelGet = 1, kFrontPanelSet = 2;
// The largest raw block the driver's items hold.
constexpr DWORD kJackKeyLow = 3, kJackKeyHigh = 1;
// kPollMs bounds each jack-thread wait, so a stop request is seen within about 100 ms. The two
// pauses apply at thread exit and after unregistering the event.
constexpr DWORD kPollMs = 100, kEndPauseMs = 200, kRemovePauseMs = 200;

// Any nonzero driver result is success.
HRESULT Result(int ok) { return ok ? S_OK : E_FAIL; }

// Reads a field of width bytes at offset inside a size-byte item. A null out returns E_POINTER
// before any request, and out is written only on success.
HRESULT GetWord(const PropertyAddress& a, ULONG id, ULONG size, ULONG offset, ULONG width, int* out) {
  if (out == nullptr) return E_POINTER;
  DWORD value = 0;
  if (!GetItemField(a, id, size, offset, width, &value)) return E_FAIL;
  *out = static_cast<int>(value);
  return S_OK;
}

// Writes the DWORD as the whole item without reading it first.
HRESULT SetWhole(const PropertyAddress& a, ULONG id, DWORD value) {
  return Result(KsPropertySet(a.set, a.path, id, &value, sizeof value));
}

class CKvFrontPanel : public CKvFeatureOf<IKvFrontPanel> {
 public:
  explicit CKvFrontPanel(CKvAudio* audio) : CKvFeatureOf(audio, ROW_FRONT_PANEL) {}
  HRESULT STDMETHODCALLTYPE GetFrontPanelEnable(int* out) override { return GetWord(Address(), kFrontPanel, 1, 0, 1, out); }
  HRESULT STDMETHODCALLTYPE SetFrontPanelEnable(int value) override {
    // Only the low byte is sent. For example, 0x101 writes 1.
    BYTE on = static_cast<BYTE>(value & 0xFF);
    return Result(KsPropertySet(Address().set, Address().path, kFrontPanel, &on, 1));
  }

 protected:
  // Probe answers true only when the driver returns the item. The value read is discarded.
  bool Probe() override {
    int scratch = 0;
    return GetFrontPanelEnable(&scratch) == S_OK;
  }
};

class CKvFrontPanelSelect : public CKvFeatureOf<IKvFrontPanelSelect> {
 public:
  explicit CKvFrontPanelSelect(CKvAudio* audio) : CKvFeatureOf(audio, ROW_FRONT_PANEL_SELECT) {}
  HRESULT STDMETHODCALLTYPE GetFrontPanelMode(FrontPanelModeRecord* out) override {
    if (out == nullptr) return E_POINTER;
    FrontPanelModeRecord record{kFrontPanelGet, 0, {}};
    // The request carries kFrontPanelGet in its first field, and only mode is copied back out.
    if (!KsPropertyGet(Address().set, Address().path, kFrontPanelConfig, &record, kFrontPanelConfigSize)) return E_FAIL;
    out->mode = record.mode;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetFrontPanelMode(FrontPanelModeRecord value) override {
    // Only the set selector and the new mode are sent; the other fields are zero.
    FrontPanelModeRecord record{kFrontPanelSet, value.mode, {}};
    return Result(KsPropertySet(Address().set, Address().path, kFrontPanelConfig, &record, kFrontPanelConfigSize));
  }

 protected:
  bool Probe() override {
    FrontPanelModeRecord scratch{};
    return GetFrontPanelMode(&scratch) == S_OK;
  }
};

class CKvHDMICtrl : public CKvFeatureOf<IKvHDMICtrl> {
 public:
  explicit CKvHDMICtrl(CKvAudio* audio) : CKvFeatureOf(audio, ROW_HDMI_CTRL) {}
  HRESULT STDMETHODCALLTYPE GetHDMICtrlEnable(int* out) override { return GetWord(Address(), kHdmi, kHdmiSize, 0, 4, out); }
  HRESULT STDMETHODCALLTYPE SetHDMICtrlEnable(int value) override {
    // The whole 12-byte record is rewritten, with the enable flag first and zeros after.
    DWORD record[3] = {static_cast<DWORD>(value), 0, 0};
    return Result(KsPropertySet(Address().set, Address().path, kHdmi, record, kHdmiSize));
  }
  HRESULT STDMETHODCALLTYPE IsHDMIAttached(int* out) override { return Half(4, out); }
  HRESULT STDMETHODCALLTYPE IsHDMIStreaming(int* out) override { return Half(6, out); }
  HRESULT STDMETHODCALLTYPE GetMaxAnalogChannels(int* out) override { return Half(8, out); }

 protected:
  bool Probe() override {
    int scratch = 0;
    return GetHDMICtrlEnable(&scratch) == S_OK;
  }

 private:
  // Reads the whole HDMI record and takes the 16-bit value at offset; memcpy avoids an unaligned
  // read. For example, bytes 02 00 at offset 8 give 2 on little-endian Windows.
  HRESULT Half(ULONG offset, int* out) {
    if (out == nullptr) return E_POINTER;
    BYTE record[kHdmiSize] = {};
    if (!KsPropertyGet(Address().set, Address().path, kHdmi, record, kHdmiSize)) return E_FAIL;
    WORD half = 0;
    std::memcpy(&half, record + offset, sizeof half);
    *out = half;
    return S_OK;
  }
};

// One whole word: get, and set directly or by read-modify-write.
#define KV_WORD_FEATURE(Class, Interface, Row, Getter, Setter, id, readFirst, notice)                              \
  class Class : public CKvFeatureOf<Interface> {                                                                   \
   public:                                                                                                         \
    explicit Class(CKvAudio* audio) : CKvFeatureOf(audio, Row) {}                                                  \
    HRESULT STDMETHODCALLTYPE Getter(int* out) override { return GetWord(Address(), id, 4, 0, 4, out); }           \
    HRESULT STDMETHODCALLTYPE Setter(int value) override {                                                         \
      const int ok = readFirst ? SetItemField(Address(), id, 4, 0, 4, static_cast<DWORD>(value))                   \
                               : SetWhole(Address(), id, static_cast<DWORD>(value)) == S_OK;                       \
      if (!ok) return E_FAIL;                                                                                      \
      if (notice != 0) NotifyOwnWindow(notice);                                                                    \
      return S_OK;                                                                                                 \
    }                                                                                                              \
                                                                                                                   \
   protected:                                                                                                      \
    bool Probe() override {                                                                                        \
      int scratch = 0;                                                                                             \
      return Getter(&scratch) == S_OK;                                                                             \
    }                                                                                                              \
  };

// HP impedance is written as a whole word without a notice. HiFi mode and roll-off go through
// SetItemField, and only HiFi mode posts KV_NOTIFY_HIFI_MODE to the owning window after a
// successful write.
KV_WORD_FEATURE(CKvHPImpedance, IKvHPImpedance, ROW_HP_IMPEDANCE, GetImpedanceMode, SetImpedanceMode, kHpImpedance,
                false, 0)
KV_WORD_FEATURE(CKvHifiMode, IKvHifiMode, ROW_HIFI_MODE, GetHifiModeEnable, SetHifiModeEnable, kNodeSwitch, true,
                KV_NOTIFY_HIFI_MODE)
KV_WORD_FEATURE(CKvRollOff, IKvRollOff, ROW_ROLL_OFF, GetRollOff, SetRollOff, kRollOff, true, 0)
#undef KV_WORD_FEATURE

// The jack object: a driver event under key (3, 1) and a thread that posts
// the jack notice to the client window while the object lives.
class CKvJack : public CKvFeatureOf<IKvJack> {
 public:
  explicit CKvJack(CKvAudio* audio) : CKvFeatureOf(audio, ROW_JACK) {}
  // The thread reads this object, so it must end before the object's memory goes.
  ~CKvJack() override { StopNotification(); }

  // The whole 20-byte record, only into a buffer that holds it.
  HRESULT STDMETHODCALLTYPE GetJackChange(void* buffer, int size) override {
    // A null buffer gives E_FAIL and a short one E_INVALIDARG, both before any request. Exactly
    // KV_JACK_RECORD_BYTES bytes are copied out.
    if (buffer == nullptr) return E_FAIL;
    if (size < KV_JACK_RECORD_BYTES) return E_INVALIDARG;
    BYTE record[KV_JACK_RECORD_BYTES] = {};
    if (!KsPropertyGet(Address().set, Address().path, kJackRecord, record, sizeof record)) return E_FAIL;
    std::memcpy(buffer, record, sizeof record);
    return S_OK;
  }

 protected:
  bool Probe() override {
    BYTE scratch[KV_JACK_RECORD_BYTES];
    if (GetJackChange(scratch, sizeof scratch) != S_OK) return false;
    // The thread starts only for a device whose jack record could be read.
    StartNotification();
    return true;
  }

 private:
  // Posts once per driver signal while the window is valid. The stop event is checked after every
  // wait of up to kPollMs, so the loop runs at least once.
  static DWORD WINAPI JackThread(LPVOID context) {
    auto* jack = static_cast<CKvJack*>(context);
    do {
      if (WaitForSingleObject(jack->m_hEvent, kPollMs) == WAIT_OBJECT_0 && IsWindow(jack->m_hwndClient)) {
        PostMessageA(jack->m_hwndClient, WM_KVI_NOTIFY, KV_NOTIFY_JACK, 0);
      }
    } while (WaitForSingleObject(jack->m_hStop, 0) != WAIT_OBJECT_0);
    Sleep(kEndPauseMs);
    return 0;
  }

  void StartNotification() {
    if (m_hEvent != nullptr) return;  // once per object
    // Auto-reset, so each driver signal is consumed by a single wait and posts once.
    m_hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (m_hEvent == nullptr) return;
    // A failed registration closes the event. m_hEvent then stays null and the object runs without
    // a thread.
    if (!RegisterDriverEvent(Address(), m_hEvent, true, kJackKeyLow, kJackKeyHigh)) {
      CloseHandle(m_hEvent);
      m_hEvent = nullptr;
      return;
    }
    // The stop event is manual-reset, so once set it stays signaled for every later check in the
    // loop.
    m_hStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (m_hStop != nullptr) m_hThread = CreateThread(nullptr, 0, JackThread, this, 0, nullptr);
    // A missing stop event or thread undoes everything. The driver registration is removed and
    // both events are closed, leaving m_hEvent null.
    if (m_hThread == nullptr) {
      RegisterDriverEvent(Address(), m_hEvent, false, kJackKeyLow, kJackKeyHigh);
      if (m_hStop != nullptr) CloseHandle(m_hStop);
      CloseHandle(m_hEvent);
      m_hEvent = m_hStop = nullptr;
    }
  }

  // The thread reads this object: it is waited for to its end, not for a
  // fixed time, before anything it uses goes away.
  void StopNotification() {
    // m_hEvent is non-null only after a complete start, because every failure path clears it. It
    // therefore marks a running thread.
    if (m_hEvent == nullptr) return;
    // The driver registration is removed first, so no new signals arrive. The pause runs only when
    // that removal succeeds, then the thread is stopped and awaited.
    if (RegisterDriverEvent(Address(), m_hEvent, false, kJackKeyLow, kJackKeyHigh)) Sleep(kRemovePauseMs);
    SetEvent(m_hStop);
    WaitForSingleObject(m_hThread, INFINITE);
    CloseHandle(m_hThread);
    CloseHandle(m_hStop);
    CloseHandle(m_hEvent);
    m_hEvent = m_hStop = m_hThread = nullptr;
  }

  HANDLE m_hEvent = nullptr;
  HANDLE m_hStop = nullptr;
  HANDLE m_hThread = nullptr;
};

class CKvMiscellaneous : public CKvFeatureOf<IKvMiscellaneous> {
 public:
  explicit CKvMiscellaneous(CKvAudio* audio)
      : CKvFeatureOf(audio, ROW_MISCELLANEOUS) {
    // The instance id is copied at construction, cut to kInstanceIdBytes, for
    // GetInstalledDriverVersion.
    std::snprintf(m_szInstanceId, sizeof m_szInstanceId, "%s", audio->InstanceId());
  }

  HRESULT STDMETHODCALLTYPE GetDriverRegistryKey(const char* name, DWORD* out) override {
    if (name == nullptr || out == nullptr) return E_POINTER;
    // A named driver value is read with false and written with true through the same accessor.
    return Result(GetSetNamedValue(Address(), false, name, out));
  }
  HRESULT STDMETHODCALLTYPE SetDriverRegistryKey(const char* name, DWORD value) override {
    if (name == nullptr) return E_POINTER;
    return Result(GetSetNamedValue(Address(), true, name, &value));
  }
  HRESULT STDMETHODCALLTYPE Reserved5(int, int) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Reserved6(int, int) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetMiscConfig(int* out) override {
    // Reads the first DWORD of the engine record.
    return GetWord(Address(), kEngineRecord, SIZE_ENGINE_RECORD, 0, 4, out);
  }
  HRESULT STDMETHODCALLTYPE SetMiscConfig(int value) override {
    return Result(SetEngineRecordWord(Address(), static_cast<DWORD>(value)));
  }
  HRESULT STDMETHODCALLTYPE GetMiscStatus(BYTE out[40]) override {
    if (out == nullptr) return E_POINTER;
    // The whole SIZE_ENGINE_RECORD bytes are copied into out, so out must hold that many.
    BYTE record[SIZE_ENGINE_RECORD];
    if (!KsPropertyGet(Address().set, Address().path, kEngineRecord, record, sizeof record)) return E_FAIL;
    std::memcpy(out, record, sizeof record);
    return S_OK;
  }
  // Selectors 4 and 8 pick the two version texts returned by GetDriverInfoString.
  HRESULT STDMETHODCALLTYPE GetDigitalLiveVersion(char* out) override { return Text(4, out); }
  HRESULT STDMETHODCALLTYPE GetDTSInteractiveVersion(char* out) override { return Text(8, out); }
  HRESULT STDMETHODCALLTYPE GetInstalledDriverVersion(char* out) override {
    if (out == nullptr) return E_POINTER;
    return Result(kvsdk::GetInstalledDriverVersion(m_szInstanceId, out));
  }
  HRESULT STDMETHODCALLTYPE GetMiscBlock(void* buffer, int size) override { return GetBlock(kOemFlags, buffer, size); }
  HRESULT STDMETHODCALLTYPE SetMiscBlock(const void* buffer, int size) override {
    // A negative size is refused, and a zero size is passed on to the driver.
    if (buffer == nullptr || size < 0) return E_FAIL;
    return Result(KsPropertySet(Address().set, Address().path, kOemFlags, const_cast<void*>(buffer), static_cast<ULONG>(size)));
  }
  HRESULT STDMETHODCALLTYPE GetMiscFlags(int* out) override { return GetWord(Address(), kMultiStreaming, 4, 0, 4, out); }
  HRESULT STDMETHODCALLTYPE SetMiscFlags(int value) override {
    // The multi-streaming word is written through SetItemField, like the other read-modify-write
    // items.
    return Result(SetItemField(Address(), kMultiStreaming, 4, 0, 4, static_cast<DWORD>(value)));
  }
  HRESULT STDMETHODCALLTYPE GetMiscBlock2(void* buffer, int size) override { return GetBlock(kLevelMeters, buffer, size); }

 private:
  HRESULT Text(ULONG selector, char* out) {
    if (out == nullptr) return E_POINTER;
    char text[128] = {};
    if (!GetDriverInfoString(Address(), selector, text, sizeof text)) return E_FAIL;
    // The driver text is read into a 128-byte zeroed buffer, then CopyVersionText writes the
    // result into out.
    CopyVersionText(text, sizeof text, out);
    return S_OK;
  }
  // A negative size is refused (with SetMiscBlock's): as a request length it
  // would become about 4 GB, which the driver would read or write past the
  // caller's buffer.
  HRESULT GetBlock(ULONG id, void* buffer, int size) {
    if (buffer == nullptr || size < 0) return E_FAIL;
    // The caller's size is the request length, and the driver writes into the caller's buffer up
    // to that length.
    return Result(KsPropertyGet(Address().set, Address().path, id, buffer, static_cast<ULONG>(size)));
  }

  char m_szInstanceId[kInstanceIdBytes] = {};
};

class CKvNotifyVolume : public CKvFeatureOf<IKvNotifyVolume> {
 public:
  explicit CKvNotifyVolume(CKvAudio* audio) : CKvFeatureOf(audio, ROW_NOTIFY_VOLUME) {}
  HRESULT STDMETHODCALLTYPE NotifyVolumeChange(int lineType, int left, int right, int mute) override {
    // Without a device path there is nothing to send to, so E_FAIL returns before any request.
    if (m_pDevicePath == nullptr) return E_FAIL;
    DWORD record[4] = {static_cast<DWORD>(lineType), static_cast<DWORD>(left), static_cast<DWORD>(right),
                       static_cast<DWORD>(mute)};
    // Sends four DWORDs, 16 bytes: line type, left, right and mute, in that order.
    return Result(KsPropertySet(Address().set, Address().path, kHookControl, record, sizeof record));
  }
};

}  // namespace

// Each factory returns null when allocation fails.
CKvFeature* CreateFrontPanel(CKvAudio* audio) { return new (std::nothrow) CKvFrontPanel(audio); }
CKvFeature* CreateFrontPanelSelect(CKvAudio* audio) { return new (std::nothrow) CKvFrontPanelSelect(audio); }
CKvFeature* CreateHDMICtrl(CKvAudio* audio) { return new (std::nothrow) CKvHDMICtrl(audio); }
CKvFeature* CreateHPImpedance(CKvAudio* audio) { return new (std::nothrow) CKvHPImpedance(audio); }
CKvFeature* CreateHifiMode(CKvAudio* audio) { return new (std::nothrow) CKvHifiMode(audio); }
CKvFeature* CreateRollOff(CKvAudio* audio) { return new (std::nothrow) CKvRollOff(audio); }
CKvFeature* CreateJack(CKvAudio* audio) { return new (std::nothrow) CKvJack(audio); }
CKvFeature* CreateMiscellaneous(CKvAudio* audio) { return new (std::nothrow) CKvMiscellaneous(audio); }
CKvFeature* CreateNotifyVolume(CKvAudio* audio) { return new (std::nothrow) CKvNotifyVolume(audio); }

}  // namespace kvsdk
