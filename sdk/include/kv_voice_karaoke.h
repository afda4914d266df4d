// The voice and karaoke feature interfaces of IKvAudio: noise reduction,
// echo cancellation and the microphone array (coupled switches), karaoke
// (key shift, vocal cancel, microphone effects) and the vocal-effects set.
#pragma once
#include <objbase.h>
#include <windows.h>

// Noise reduction, echo cancellation and the microphone array each carry only an enable pair. Each
// is its own interface, so a client queries for each switch separately.
struct IKvNoiseReduction : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetNoiseReductionEnable(int* enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetNoiseReductionEnable(int enable) = 0;
};

struct IKvAEC : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetAECEnable(int* enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetAECEnable(int enable) = 0;
};

struct IKvMicrophoneArray : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetMicrophoneArrayEnable(int* enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMicrophoneArrayEnable(int enable) = 0;
};

// Key shift and vocal cancel are each an enable pair plus a level pair, and the microphone effect
// is an enable pair plus a mode pair; every value is read and written on its own.
struct IKvKaraoke : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetKaraokeEnable(int* enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetKaraokeEnable(int enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetKeyShiftEnable(int* enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetKeyShiftEnable(int enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetKeyShiftLevel(int* level) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetKeyShiftLevel(int level) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVocalCancelEnable(int* enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetVocalCancelEnable(int enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVocalCancelLevel(int* level) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetVocalCancelLevel(int level) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMicEffectEnable(int* enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMicEffectEnable(int enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMicEffectMode(int* mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMicEffectMode(int mode) = 0;
  // These share names and signatures with IKvCadrelle's echo-gain pair. A class implementing both
  // interfaces answers both with one override, which cannot tell which interface was called.
  virtual HRESULT STDMETHODCALLTYPE GetMicEchoGain(int* gain) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMicEchoGain(int gain) = 0;
  // Here magic voice is only a mode pair, while IKvCadrelle splits it into an enable pair and a
  // mode pair.
  virtual HRESULT STDMETHODCALLTYPE GetMagicVoiceMode(int* mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMagicVoiceMode(int mode) = 0;
};

// The methods come as enable pairs, with a mode pair for chat and for mic magic voice and a gain
// pair for echo. The local voice switch is separate from the VoiceEx switch.
struct IKvCadrelle : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetVoiceExEnable(int* enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetVoiceExEnable(int enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetChatExEnable(int* enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetChatExEnable(int enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetChatExMode(int* mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetChatExMode(int mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMicEchoEnable(int* enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMicEchoEnable(int enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMicEchoGain(int* gain) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMicEchoGain(int gain) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMicMagicVoiceEnable(int* enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMicMagicVoiceEnable(int enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMicMagicVoiceMode(int* mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMicMagicVoiceMode(int mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLocalVoiceExEnable(int* enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetLocalVoiceExEnable(int enable) = 0;
};
