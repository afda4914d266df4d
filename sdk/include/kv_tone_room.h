// The tone and room feature interfaces of IKvAudio (equalizer, bass boost,
// bass enhancement, flexible bass, room effect, smart volume).
#pragma once
#include <objbase.h>
#include <windows.h>

// Every interface here pairs each getter with a setter of the same value type, so a value read can
// be written back unchanged.
struct IKvEqualizer : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetEQEnable(int* enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetEQEnable(int enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEQMode(int* preset) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetEQMode(int preset) = 0;
  // The gains array decays to a pointer, so the caller must provide ten ints to fill on read and
  // ten values on write.
  virtual HRESULT STDMETHODCALLTYPE GetEQBands(int gains[10]) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetEQBands(const int gains[10]) = 0;
};

// IKvBass exposes only an on/off pair, while IKvBassEnhancement adds a level pair beside its
// switch.
struct IKvBass : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetBassEnable(int* enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBassEnable(int enable) = 0;
};

struct IKvBassEnhancement : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetBassEnhancementEnable(int* enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBassEnhancementEnable(int enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBassEnhancementLevel(int* level) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBassEnhancementLevel(int level) = 0;
};

struct IKvFlexBass : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetBassManagementEnable(int* enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBassManagementEnable(int enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBassCornerFrequency(int* frequency) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBassCornerFrequency(int frequency) = 0;
  // The large-speaker setting is kept per speaker index, unlike the corner frequency, which takes
  // no index.
  virtual HRESULT STDMETHODCALLTYPE GetLargeSpeakers(int speaker, int* large) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetLargeSpeakers(int speaker, int large) = 0;
};

struct IKvRoomEffect : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetRoomEffectEnable(int* enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetRoomEffectEnable(int enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRoomEnvironment(int* environment) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetRoomEnvironment(int environment) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRoomSize(int* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetRoomSize(int size) = 0;
};

// Only a switch is exposed; there is no level or mode pair.
struct IKvSmartVolume : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetSmartVolumeEnable(int* enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSmartVolumeEnable(int enable) = 0;
};
