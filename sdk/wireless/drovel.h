// CDrovel, the session engine. Its static operations are the process-wide
// session layer and stream connection (one engine per machine); an object of
// it is one client's engine: the session list, the selected stream, the
// stream format and the client's window and callback.
#pragma once
#include <windows.h>
#include <mmsystem.h>

#include <atomic>

#include "sdk/include/kv_interfaces.h"
#include "sdk/core/wireless_timers.h"
#include "sdk/wireless/asio2ds_client.h"
#include "sdk/wireless/ds_device.h"
#include "sdk/wireless/ds_device_info.h"
#include "sdk/wireless/session_records.h"

namespace kvwireless {

// The callback a client gives: types 1 and 2 with (entries, count), 3, 4 and 8
// with (notice or format, the engine).
using AirlumeClientCallback = void (*)(int type, void* data, INT_PTR value);

// Posted to the client window (lParam 0).
constexpr UINT WM_AIRLUME_DEVICE_REMOVED = 0x706;
constexpr UINT WM_AIRLUME_STREAM_ACCEPTED = 0x707;
constexpr UINT WM_AIRLUME_STREAM_CLOSED = 0x708;
constexpr UINT WM_AIRLUME_FORMAT_CHANGED = 0xA00;

// The session list holds as many records as the session layer keeps devices.
constexpr int kMaxSessions = kMaxDevices;
constexpr int kMaxLocalDevices = 10;

#pragma pack(push, 1)
struct ClientEntry {
  uint8_t address[6];
  char name[32];
  uint16_t value;
  uint8_t ownerAddress[6];
  char owner[32];
  char textA[34];
  int32_t wordB;
  uint32_t modelWord3;
  uint32_t modelWord2;
};
#pragma pack(pop)
static_assert(sizeof(ClientEntry) == 124);

class CDrovel : public kvsdk::IWirelessStreamEngine {
 public:
  // 0 started, 4 an engine runs (this or another process), 1 any failure
  // (everything done before the failure is undone).
  static int StartEngine(SessionNotifyFn notify, void* context);
  static void ShutdownEngine();

  // 0 connected, 1 not started or a library call failed, 2 no such device.
  static int Connect(const uint8_t* address, const StreamFormatRecord* format, int parameterMs, int reconnect);
  // 0 when a stream to that device was closed, else 1.
  static int DisconnectSession(const uint8_t* address);

  static DWORD WINAPI ReceiveThread(LPVOID unused);

  // `category` and `path` name the device every property request goes to.
  CDrovel(const GUID& category, const DevicePathRecord* path);
  ~CDrovel() override;
  CDrovel(const CDrovel&) = delete;
  CDrovel& operator=(const CDrovel&) = delete;

  int Initialize(HWND window, AirlumeClientCallback callback);
  void Stop();
  bool Stopped() const { return m_bStopped; }
  void ClearStopped() { m_bStopped = false; }
  int UpdateStreamFormat();
  // The device control library's S/PDIF and speaker setters call these
  // through its 700 ms timers (sdk/core/wireless_timers.h).
  int RefreshStreamFormat() override;
  int Reconnect(int parameterMs) override;
  int OpenSession(int index);
  int CloseSession();
  int GetDeviceBufferMs();
  int RequestScan();
  static void OnProtocolNotify(int type, void* data, void* context);

  // Local playback through the helper program, on a device of the local
  // list (the DirectSound devices other than the wireless device's own).
  int CreateDeviceEnumerator(int flag);
  void ScanLocalDevices();
  int SelectLocalDevice(int index);
  int LocalDeviceCount() const { return m_nLocalDevices; }
  const DsDeviceInfo& LocalDevice(int index) const { return m_localDevices[index]; }
  int StartLocalHelper();
  void StopLocalHelper();

  // The device's own playback endpoint made the user's preferred playback
  // device (flag 1, when both switches are on), or the local helper started
  // (flag 0, unless stopped or streaming, with helper permission).
  int ApplyPreferredPlayback(int flag);
  void GetPreferredSwitches(bool* first, bool* second) const { *first = m_bPreferred[0], *second = m_bPreferred[1]; }
  void SetPreferredSwitches(bool first, bool second) { m_bPreferred[0] = first, m_bPreferred[1] = second; }
  const char* PlaybackDescription() const { return m_szPlaybackName; }

  // Client reads.
  int FindSession(const uint8_t* address);
  int SelectedSession() const override { return m_nSelected; }
  int StreamParameter() const override { return m_nStreamParameter; }
  StreamFormatRecord StreamFormat() const { return m_format; }
  HWND ClientWindow() const override { return m_hwndClient; }
  AirlumeClientCallback ClientCallback() const { return m_pCallback; }

 private:
  void Post(UINT message, WPARAM wParam);
  int BuildEntries(ClientEntry* entries);
  void StreamAccepted(int index);
  void OnSessionRecord(const SessionRecord& record);
  void OnRemoved(const uint8_t* address);
  void OnAccepted(void* data);
  void OnClosed(void* data);
  void FindDevicePlaybackName();
  void RebuildLocalDeviceList();
  int ChooseLocalDevice(int apply);

  GUID m_guidCategory;
  DevicePathRecord* m_pDevicePath = nullptr;
  SessionRecord m_sessions[kMaxSessions] = {};
  int m_nSessions = 0;
  std::atomic<int> m_nSelected{-1};
  CRITICAL_SECTION m_lock;
  AirlumeClientCallback m_pCallback = nullptr;
  HWND m_hwndClient = nullptr;
  bool m_bStopped = false;
  bool m_bOpenRequested = false;
  bool m_bStreaming = false;
  HANDLE m_hConnected = nullptr;
  HANDLE m_hDisconnected = nullptr;
  bool m_bScanPermitted = true;
  std::atomic<int> m_nStreamParameter{1000};
  int m_nDeviceBufferMs = 1000;
  uint32_t m_nDeviceBufferBytes = 0;
  StreamFormatRecord m_format;
  uint32_t m_nBytesPerSecond = 192000;
  uint32_t m_modelInfo1 = 0, m_modelInfo2 = 0;
  DsDeviceInfo m_localDevices[kMaxLocalDevices] = {};
  int m_nLocalDevices = 0;
  int m_nSelectedLocal = -1;
  bool m_bHelperPermitted = true;
  Asio2DsHandle* m_pHelper = nullptr;
  bool m_bHelperStarted = false;
  char m_szDriverKey[260] = {};
  char m_szPlaybackName[260] = {};
  HMIXER m_hMixer = nullptr;
  bool m_bPreferred[2] = {true, true};
  DsDevice* m_pEnumerator = nullptr;
};

// Makes the opened mixer's device the user's preferred playback (or, with
// playback 0, recording) device in the Sound Mapper key. 0 for no mixer, else
// 1; acts only when the machine has more than one mixer. `restore` is 0 from
// every caller and changes nothing.
int SetPreferredAudioDevice(HMIXER mixer, int restore, int playback);

// Model data of a session record and of the device differ when exactly one
// code is of the dashed kind (fifth character '-'); for two plain codes
// when word 1 differs; for two dashed codes when the 8 characters differ.
bool ModelCodeDiffers(uint32_t word1, const char* code, uint32_t otherWord1, const char* otherCode);

// The stream format a device's output settings give: pass-through output
// (16, 32) is format 1, 2 channels, 48 kHz; else PCM with the speaker
// configuration's channels (3, 5 four; 6 six; else two), 44.1 kHz for code 2.
StreamFormatRecord StreamFormatFor(uint8_t outputCode, uint8_t speakerConfig);

}  // namespace kvwireless
