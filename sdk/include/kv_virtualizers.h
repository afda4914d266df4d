// The virtualizer and surround feature interfaces of IKvAudio: headphone and
// speaker virtualizers, matrix decoders, the speaker shifter and the dipole
// speaker.
#pragma once
#include <objbase.h>
#include <windows.h>

// Version and state texts are copied into a caller's buffer of this size.
constexpr int KV_VERSION_TEXT_BYTES = 65;

// Most interfaces here follow one pattern: an enable pair, then an int mode or room pair, with
// extra methods only where listed. All values are plain ints whose ranges the interfaces do not
// state.
struct IKv3DHeadphone : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Get3DHeadphoneEnable(int* enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE Set3DHeadphoneEnable(int enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE Get3DHeadphoneRoom(int* room) = 0;
  virtual HRESULT STDMETHODCALLTYPE Set3DHeadphoneRoom(int room) = 0;
};

struct IKv3DVirtualSpeaker : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Get3DVirtualSpeakerEnable(int* enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE Set3DVirtualSpeakerEnable(int enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE Get3DVirtualSpeakerMode(int* mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE Set3DVirtualSpeakerMode(int mode) = 0;
};

// GetDimension through SetPanorama have the same names and signatures as in IKvPrologicIIx. If one
// class implements both interfaces, a single override fills the matching slot of each, so the two
// cannot keep separate values within one object.
struct IKv3DExtender : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Get3DExtenderEnable(int* enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE Set3DExtenderEnable(int enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE Get3DExtenderMode(int* mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE Set3DExtenderMode(int mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDimension(int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDimension(int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCenterWidth(int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCenterWidth(int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPanorama(int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPanorama(int value) = 0;
};

struct IKvPrologicIIx : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetPrologicIIxEnable(int* enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPrologicIIxEnable(int enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPrologicIIxMode(int* mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPrologicIIxMode(int mode) = 0;
  // The same coupling applies as in IKv3DExtender: a class implementing both answers these slots
  // with one method per name.
  virtual HRESULT STDMETHODCALLTYPE GetDimension(int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDimension(int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCenterWidth(int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCenterWidth(int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPanorama(int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPanorama(int value) = 0;
  // The text pointer carries no length, so the caller's buffer must hold KV_VERSION_TEXT_BYTES,
  // which is 65 bytes.
  virtual HRESULT STDMETHODCALLTYPE GetPrologicIIxVersion(char* text) = 0;
};

struct IKv3DSurround : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Get3DSurroundEnable(int* enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE Set3DSurroundEnable(int enable) = 0;
};

struct IKvDolbyHeadphone : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetDolbyHeadphoneEnable(int* enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDolbyHeadphoneEnable(int enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDolbyHeadphoneRoomType(int* room) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDolbyHeadphoneRoomType(int room) = 0;
  // The same 65-byte caller buffer rule applies as for the other version texts.
  virtual HRESULT STDMETHODCALLTYPE GetDolbyHeadphoneVersion(char* text) = 0;
};

struct IKvDolbyVirtualSpeaker : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetDolbyVirtualSpeakerEnable(int* enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDolbyVirtualSpeakerEnable(int enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDolbyVirtualSpeakerMode(int* mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDolbyVirtualSpeakerMode(int mode) = 0;
  // The state comes back as text rather than an int, under the same 65-byte buffer rule as the
  // version getters.
  virtual HRESULT STDMETHODCALLTYPE GetDolbyVirtualSpeakerState(char* text) = 0;
};

struct IKvDTSNeoPC : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetNeoPCEnable(int* enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetNeoPCEnable(int enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNeoPCMode(int* mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetNeoPCMode(int mode) = 0;
  // Center gain is a float, unlike the int mode and param values beside it.
  virtual HRESULT STDMETHODCALLTYPE GetNeoPCCenterGain(float* gain) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetNeoPCCenterGain(float gain) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNeoPCParam(int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetNeoPCParam(int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNeoPCVersion(char* text) = 0;
};

struct IKvDTSSurroundHeadphone : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetDTSHeadphoneEnable(int* enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDTSHeadphoneEnable(int enable) = 0;
};

struct IKvDTSSurroundSpeaker : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetDTSSpeakerEnable(int* enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDTSSpeakerEnable(int enable) = 0;
  // The mode here is a float rather than the int mode of the other interfaces, so the same int
  // variable cannot be passed through.
  virtual HRESULT STDMETHODCALLTYPE GetDTSSpeakerMode(float* mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDTSSpeakerMode(float mode) = 0;
};

struct IKvKernLibHeadphone : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetKernLibHeadphoneEnable(int* enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetKernLibHeadphoneEnable(int enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetKernLibHeadphoneMode(int* mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetKernLibHeadphoneMode(int mode) = 0;
};

struct IKvKernLibVirtualSpeaker : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetKernLibVirtualSpeakerEnable(int* enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetKernLibVirtualSpeakerEnable(int enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetKernLibVirtualSpeakerMode(int* mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetKernLibVirtualSpeakerMode(int mode) = 0;
};

struct IKvVirtualSpeaker : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetVirtualSpeakerEnable(int* enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetVirtualSpeakerEnable(int enable) = 0;
  // Reads a position into a three-float array, while the setter takes the three coordinates as
  // separate floats. The head-position pair below has the same shape without a speaker index.
  virtual HRESULT STDMETHODCALLTYPE GetVSpeakerPosition(int speaker, float xyz[3]) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetVSpeakerPosition(int speaker, float x, float y, float z) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHeadPosition(float xyz[3]) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHeadPosition(float x, float y, float z) = 0;
  // State is kept per speaker, addressed by the same speaker index as the positions.
  virtual HRESULT STDMETHODCALLTYPE GetSpeakerState(int speaker, int* state) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSpeakerState(int speaker, int state) = 0;
  // The 0 dB distance is a single float that takes no speaker index.
  virtual HRESULT STDMETHODCALLTYPE GetDistance0dB(float* distance) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDistance0dB(float distance) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVirtualSpeakerOption(int* option) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetVirtualSpeakerOption(int option) = 0;
};

struct IKvDipoleSpeaker : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetDipoleSpeakerEnable(int* enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDipoleSpeakerEnable(int enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDipoleSpeakerMode(int* mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDipoleSpeakerMode(int mode) = 0;
};
