// The SDK's public face: the class id of the device object, the interfaces a
// program walks (device -> category -> instance -> audio) and the small
// objects of an instance, the change notice the SDK posts to client windows
// and its codes. The feature interfaces of the audio object are in the
// other headers of this folder, their ids in kv_feature_iids.h.
#pragma once
#include <objbase.h>
#include <windows.h>

// {28F3BEEE-5894-4FC4-A35D-803CA466854E}
DEFINE_GUID(CLSID_KvDevice, 0x28F3BEEE, 0x5894, 0x4FC4, 0xA3, 0x5D, 0x80, 0x3C, 0xA4, 0x66, 0x85, 0x4E);
DEFINE_GUID(IID_IKvDevice, 0x2237D33C, 0x9FF6, 0x4D97, 0x93, 0xF7, 0x55, 0x1B, 0xBE, 0x2A, 0x99, 0x49);
DEFINE_GUID(IID_IKvAudio, 0x0D0DE396, 0x0412, 0x42DD, 0xB5, 0xE0, 0x70, 0x3C, 0xF0, 0x8F, 0x85, 0x95);
DEFINE_GUID(IID_IKvHID, 0xC93B917D, 0xA86F, 0x4AAF, 0x94, 0x8F, 0xB2, 0xD8, 0x6F, 0xD3, 0x3A, 0xC8);
DEFINE_GUID(IID_IKvKuroKey, 0xEE06B9C9, 0xC0A3, 0x4D12, 0x82, 0x30, 0x0D, 0x75, 0xE2, 0x8F, 0xC1, 0x51);
DEFINE_GUID(IID_IKvAirlumeConfiguration, 0xC50FAAD0, 0x0A94, 0x4711, 0xA1, 0x22, 0x7F, 0xB1, 0x16, 0x7E, 0xB5, 0xCB);
DEFINE_GUID(IID_IKvAirlumeConnection, 0xEC98A204, 0x5018, 0x44C9, 0x90, 0xB2, 0x81, 0x4C, 0x8D, 0x76, 0xEF, 0x8C);
DEFINE_GUID(IID_IKvPower, 0x1627FC8A, 0x3302, 0x432C, 0xA5, 0x4E, 0xFA, 0x41, 0xF1, 0x51, 0x40, 0xB6);
DEFINE_GUID(IID_IKvUartCtrl, 0x39762B07, 0x554A, 0x4AB6, 0xB8, 0xC2, 0xD8, 0xC2, 0x42, 0x9B, 0x80, 0x83);
DEFINE_GUID(IID_IKvJackCtrl, 0x536956B3, 0x3482, 0x4779, 0x91, 0x78, 0x6B, 0x5C, 0x79, 0xD9, 0x3D, 0xAB);
// The category (and property set) of this system's driver.
DEFINE_GUID(KV_CATEGORY_DEVCTRL, 0xD0A84405, 0xC689, 0x44A0, 0x87, 0x17, 0x32, 0xC9, 0x4D, 0xB9, 0x78, 0x7F);
// The wireless family's first category.
DEFINE_GUID(KV_CATEGORY_AIRLUME, 0xE5E2024A, 0x84FE, 0x4230, 0x85, 0xA1, 0xA6, 0x2A, 0x55, 0xB8, 0xE5, 0x71);

// One heap block {32-bit size; zero-terminated device-interface path}.
#pragma pack(push, 1)
struct DevicePathRecord {
  DWORD size;  // of the whole record
  char path[1];
};
#pragma pack(pop)
static_assert(sizeof(DevicePathRecord) == 5, "size word then the path");

struct IKvDevice : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetVersion(char* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved4(int unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDirectXVersion(char* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetModulePath(char* out) = 0;
};

struct IKvDeviceCategory : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetInstanceCount(int* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInstance(int index, IUnknown** instance) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved5(int unused1, int unused2) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved6(int unused) = 0;
};

// Handed out as IUnknown; it has no interface id of its own.
struct IKvDeviceInstance : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetDriverVersion(char* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInfoString10(char* out, int unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetChipName(char* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetControllerName(char* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterClientWindow(HWND window) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInstanceId(char* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE Get3DEngineName(char* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotifyClients(int code) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsUsbAudioDriver() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDevicePath(DevicePathRecord* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDriverName(char* out) = 0;
};

struct IKvAudio : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetSampleRate(int* code) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSampleRate(int code) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSupportedSampleRates(int* mask) = 0;
};

// The small objects of a device instance. The UART record carries at most this many data bytes.
constexpr unsigned KV_UART_DATA_BYTES = 30;
// A stream tag: at most 255 characters and the terminator.
constexpr size_t KV_STREAM_TAG_BYTES = 256;

struct IKvKuroKey : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE ReadChipCode(BYTE out[20]) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStreamTag(const char* tag) = 0;
};

struct IKvPower : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetPowerState(int* out) = 0;
};

struct IKvUartCtrl : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE UartRead(BYTE* buffer, unsigned* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE UartWrite(const BYTE* data, unsigned length) = 0;
};

struct IKvJackCtrl : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE RegisterJackEvent(int enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetJackChange(void* out, int size) = 0;
};

// Sample-rate codes of IKvAudio.
enum KvSampleRateCode : int { KV_RATE_44100 = 4, KV_RATE_48000 = 8, KV_RATE_96000 = 16, KV_RATE_192000 = 32 };

// The change notice: wParam the code, lParam 0.
constexpr UINT WM_KVI_NOTIFY = 0x2645;
enum KvNotifyCode : int {
  KV_NOTIFY_DRIVER_EVENT = 256,
  KV_NOTIFY_CONVERTER = 257,
  KV_NOTIFY_CONVERTER_OFF = 258,
  KV_NOTIFY_SPDIF = 259,
  KV_NOTIFY_VIRTUAL_SPEAKER = 260,
  KV_NOTIFY_SMART_VOLUME = 261,
  KV_NOTIFY_ROOM_EFFECT = 262,
  KV_NOTIFY_MATRIX_DECODER = 263,
  KV_NOTIFY_KARAOKE = 264,
  KV_NOTIFY_EQUALIZER = 265,
  KV_NOTIFY_NEOPC = 272,
  KV_NOTIFY_VSPEAKER_VIRTUALIZER = 273,
  KV_NOTIFY_HEADPHONE_VIRTUALIZER = 274,
  KV_NOTIFY_BASS_ENHANCEMENT = 276,
  KV_NOTIFY_FLEX_BASS = 277,
  KV_NOTIFY_KERNLIB_HEADPHONE = 278,
  KV_NOTIFY_KERNLIB_VSPEAKER = 279,
  KV_NOTIFY_SPEAKER_LOUDNESS = 280,
  KV_NOTIFY_SPEAKER_DATA = 281,
  KV_NOTIFY_SAMPLE_RATE = 288,
  KV_NOTIFY_DRIVER_EVENT2 = 289,
  KV_NOTIFY_AEC = 290,
  KV_NOTIFY_MIC_ARRAY = 291,
  KV_NOTIFY_HIFI_MODE = 292,
  KV_NOTIFY_UART = 293,
  KV_NOTIFY_JACK = 295,
};
