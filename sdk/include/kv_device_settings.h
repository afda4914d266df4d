// The device-setting feature interfaces of IKvAudio: front panel and its
// mode, HDMI, headphone impedance, hi-fi mode, filter roll-off, jack state
// (with its notification thread), miscellaneous driver values and the
// volume notice to the driver.
#pragma once
#include <objbase.h>
#include <windows.h>

// The front-panel mode record: byte 4 the mode.
#pragma pack(push, 1)
struct FrontPanelModeRecord {
  // The operation sits at offset 0; one-byte packing puts mode at byte 4 and keeps the record at 8
  // bytes.
  DWORD operation;
  BYTE mode;
  BYTE unused[3];
};
#pragma pack(pop)
// The build fails if a change to packing or members alters the size, which clients depend on.
static_assert(sizeof(FrontPanelModeRecord) == 8, "8-byte record");

// The jack record a client reads: 20 bytes, dword 4 the plug state.
constexpr int KV_JACK_RECORD_BYTES = 20;

// These interfaces are pure-virtual structs deriving from IUnknown, so their method order is the
// vtable layout that implementation and client share. Reordering, inserting or removing a method
// breaks every existing binary.
struct IKvFrontPanel : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetFrontPanelEnable(int* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetFrontPanelEnable(int value) = 0;
};

struct IKvFrontPanelSelect : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetFrontPanelMode(FrontPanelModeRecord* out) = 0;
  // Takes the whole 8-byte record by value rather than through a pointer.
  virtual HRESULT STDMETHODCALLTYPE SetFrontPanelMode(FrontPanelModeRecord value) = 0;
};

struct IKvHDMICtrl : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetHDMICtrlEnable(int* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHDMICtrlEnable(int value) = 0;
  // These three getters return their answer through an int pointer, as the rest of this family
  // does.
  virtual HRESULT STDMETHODCALLTYPE IsHDMIAttached(int* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsHDMIStreaming(int* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMaxAnalogChannels(int* out) = 0;
};

struct IKvHPImpedance : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetImpedanceMode(int* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetImpedanceMode(int value) = 0;
};

struct IKvHifiMode : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetHifiModeEnable(int* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHifiModeEnable(int value) = 0;
};

struct IKvRollOff : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetRollOff(int* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetRollOff(int value) = 0;
};

// The caller supplies both buffer and size; KV_JACK_RECORD_BYTES gives the length of one record.
struct IKvJack : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetJackChange(void* buffer, int size) = 0;
};

struct IKvMiscellaneous : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetDriverRegistryKey(const char* name, DWORD* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDriverRegistryKey(const char* name, DWORD value) = 0;
  // Reserved5 and Reserved6 still occupy vtable slots, and removing them would shift every method
  // after them.
  virtual HRESULT STDMETHODCALLTYPE Reserved5(int unused1, int unused2) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved6(int unused1, int unused2) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMiscConfig(int* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMiscConfig(int value) = 0;
  // An array parameter decays to a pointer, so the compiler does not check the 40.
  virtual HRESULT STDMETHODCALLTYPE GetMiscStatus(BYTE out[40]) = 0;
  // These version getters take no length, so the caller's buffer size is agreed outside this
  // signature.
  virtual HRESULT STDMETHODCALLTYPE GetDigitalLiveVersion(char* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDTSInteractiveVersion(char* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInstalledDriverVersion(char* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMiscBlock(void* buffer, int size) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMiscBlock(const void* buffer, int size) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMiscFlags(int* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMiscFlags(int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMiscBlock2(void* buffer, int size) = 0;
};

struct IKvNotifyVolume : IUnknown {
  // The only method of this interface; each channel level and the mute flag are passed as separate
  // ints.
  virtual HRESULT STDMETHODCALLTYPE NotifyVolumeChange(int lineType, int left, int right, int mute) = 0;
};
