// The S/PDIF and speaker feature interfaces of IKvAudio: digital formats
// with the rules for PCM at the current rate, and the speaker set-up
// (configuration, loudness, swaps, compensation and delays).
#pragma once
#include <objbase.h>
#include <windows.h>

// The SDK's S/PDIF code for PCM at whatever rate the device runs.
constexpr int KV_SPDIF_PCM_CURRENT_RATE = 256;

// Input and output are handled unevenly. Input has a support query, a getter and a setter, while
// output has a support query and a getter, and SetSpdifStatus is the only other setter that takes
// a code.
struct IKvSPDIF : IUnknown {
  // The Is methods have no out parameter, so their answer about a code comes back in the returned
  // HRESULT itself; KV_SPDIF_PCM_CURRENT_RATE is one code a caller can ask about.
  virtual HRESULT STDMETHODCALLTYPE IsSpdifInFormatSupported(int code) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSpdifInFormat(int* code) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSpdifInFormat(int code) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsSpdifOutFormatSupported(int code) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSpdifOutFormat(int* code) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSpdifStatus(int code) = 0;
  // The property block is twelve bytes in both directions, so a block read here can be handed back
  // unchanged to SetSpdifProperty.
  virtual HRESULT STDMETHODCALLTYPE GetSpdifProperty(BYTE out[12]) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSpdifProperty(const BYTE in[12]) = 0;
};

struct IKvSpeaker : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetSpkData(int* configuration) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSpkData(int configuration) = 0;
  // Per-speaker values take a speaker index first, and the delay pair at the end of the interface
  // does the same.
  virtual HRESULT STDMETHODCALLTYPE GetSpkLoudness(int speaker, int* loudness) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSpkLoudness(int speaker, int loudness) = 0;
  // SetSpeakerType has no matching getter and GetSpeakerFlags has no matching setter, so unlike
  // the other pairs these two cannot be read back or written through the same interface.
  virtual HRESULT STDMETHODCALLTYPE SetSpeakerType(int type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSpeakerFlags(int* flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSwapHeadphoneLeftRight(int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSwapHeadphoneLeftRight(int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSwapCenterBass(int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSwapCenterBass(int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSwapSideBack(int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSwapSideBack(int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSpeakerSwitch(int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSpeakerSwitch(int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHeadphoneMuteRear(int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHeadphoneMuteRear(int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSpeakerCompensation(int ignored, int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSpeakerCompensation(int ignored, int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSpeakerDelay(int speaker, int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSpeakerDelay(int speaker, int value) = 0;
};
