// IKvMixer, the mixer gateway of IKvAudio, and IKvXPMixer, a wrapper of the
// system wave mixer around one open mixer handle that the gateway hands out
// anew on every request.
#pragma once
#include <objbase.h>
#include <windows.h>
#include <mmsystem.h>

// {70614273-A411-4EE4-BA71-436219AD5721}
DEFINE_GUID(IID_IKvXPMixer, 0x70614273, 0xA411, 0x4EE4, 0xBA, 0x71, 0x43, 0x62, 0x19, 0xAD, 0x57, 0x21);

// It declares no methods of its own, so a holder can only call QueryInterface, AddRef and Release.
// Any further mixer function has to be reached through QueryInterface.
struct IKvMixer : IUnknown {};

struct IKvXPMixer : IUnknown {
  // Takes a window handle as the callback target and a mixer name as text. CloseMixer is the
  // counterpart that ends what this call opens.
  virtual HRESULT STDMETHODCALLTYPE OpenMixer(HWND callback, const char* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE CloseMixer() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMasterVolume(int* volume, int* balance) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMasterVolume(int volume, int balance) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMasterMute(int* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMasterMute(int value) = 0;
  // Lines are addressed here by a pair of destination type and source type. The ById methods
  // further down instead take the lineId that GetSourceLineInfo fills.
  virtual HRESULT STDMETHODCALLTYPE GetLineVolume(int destinationType, int sourceType, int* volume, int* balance) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetLineVolume(int destinationType, int sourceType, int volume, int balance) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLineMute(int destinationType, int sourceType, int* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetLineMute(int destinationType, int sourceType, int value) = 0;
  // Takes a caller-supplied MIXERLINEA from mmsystem.h instead of a type pair; GetLineName fills a
  // structure of this same type.
  virtual HRESULT STDMETHODCALLTYPE GetMonitoring(MIXERLINEA* line, int* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMonitoring(MIXERLINEA* line, int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE HasLine(int destinationType, int* out) = 0;
  // Walks the sources of one destination by index. It returns the short name, the lineId used by
  // GetRecordVolume and the ById mute methods, and the component type. shortName has no length
  // argument.
  virtual HRESULT STDMETHODCALLTYPE GetSourceLineInfo(int destinationType, int sourceIndex, char* shortName,
                                                      int* lineId, int* componentType) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMicPlaybackSwitch(int* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMicPlaybackSwitch(int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMicPlaybackMute(int* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMicPlaybackMute(int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMicBoost(int* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMicBoost(int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRecordSelect(int* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetRecordSelect(int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRecordMicSelect(int* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetRecordMicSelect(int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRecordVolume(int lineId, int* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetRecordVolume(int lineId, int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLineMuteById(int lineId, int* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetLineMuteById(int lineId, int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLineName(int destinationType, int sourceType, MIXERLINEA* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMixerDeviceName(char* out) = 0;
};
