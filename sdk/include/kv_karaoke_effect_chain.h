// IKvDKaraAudioEffect: every parameter of a karaoke microphone-effect chain
// (filters, parametric equalizer, dynamic boost, compressor, reverb) served
// by other drivers of the same property protocol.
#pragma once
#include <objbase.h>
#include <windows.h>

// Each use expands to fourteen pure virtual methods in one fixed order: the combined getter, six
// single getters, the combined setter, then six single setters, all with DWORD values. This order
// becomes vtable slots, so editing the macro shifts every slot of both stages that use it and of
// every reverb method after them.
#define KV_DYNAMIC_STAGE_METHODS(Stage)                                                                      \
  virtual HRESULT STDMETHODCALLTYPE Get##Stage##All(DWORD* threshold, DWORD* ratio, DWORD* attack, DWORD* release, \
                                                    DWORD* softKnee, DWORD* bypass) = 0;                     \
  virtual HRESULT STDMETHODCALLTYPE Get##Stage##Threshold(DWORD* value) = 0;                                 \
  virtual HRESULT STDMETHODCALLTYPE Get##Stage##Ratio(DWORD* value) = 0;                                     \
  virtual HRESULT STDMETHODCALLTYPE Get##Stage##Attack(DWORD* value) = 0;                                    \
  virtual HRESULT STDMETHODCALLTYPE Get##Stage##Release(DWORD* value) = 0;                                   \
  virtual HRESULT STDMETHODCALLTYPE Get##Stage##SoftKnee(DWORD* value) = 0;                                  \
  virtual HRESULT STDMETHODCALLTYPE Get##Stage##Bypass(DWORD* value) = 0;                                    \
  virtual HRESULT STDMETHODCALLTYPE Set##Stage##All(DWORD threshold, DWORD ratio, DWORD attack, DWORD release,    \
                                                    DWORD softKnee, DWORD bypass) = 0;                       \
  virtual HRESULT STDMETHODCALLTYPE Set##Stage##Threshold(DWORD value) = 0;                                  \
  virtual HRESULT STDMETHODCALLTYPE Set##Stage##Ratio(DWORD value) = 0;                                      \
  virtual HRESULT STDMETHODCALLTYPE Set##Stage##Attack(DWORD value) = 0;                                     \
  virtual HRESULT STDMETHODCALLTYPE Set##Stage##Release(DWORD value) = 0;                                    \
  virtual HRESULT STDMETHODCALLTYPE Set##Stage##SoftKnee(DWORD value) = 0;                                   \
  virtual HRESULT STDMETHODCALLTYPE Set##Stage##Bypass(DWORD value) = 0;

// Slots follow declaration order after IUnknown's three methods: filters first, then the ten-band
// equalizer, the two macro-built dynamic stages and the reverb. Adding a method anywhere but the
// end changes the binary layout that implementations and callers share.
struct IKvDKaraAudioEffect : IUnknown {
  // The All pair moves bypass and frequency together in one call. Each single getter and setter
  // below touches only one of the two.
  virtual HRESULT STDMETHODCALLTYPE GetHPFAll(DWORD* bypass, DWORD* frequency) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHPFAll(DWORD bypass, DWORD frequency) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHPFBypass(DWORD* bypass) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHPFBypass(DWORD bypass) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHPFFrequency(DWORD* frequency) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHPFFrequency(DWORD frequency) = 0;
  // The low-pass group mirrors the high-pass group slot for slot, so both filters have the same
  // six-method shape.
  virtual HRESULT STDMETHODCALLTYPE GetLPFAll(DWORD* bypass, DWORD* frequency) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetLPFAll(DWORD bypass, DWORD frequency) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLPFBypass(DWORD* bypass) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetLPFBypass(DWORD bypass) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLPFFrequency(DWORD* frequency) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetLPFFrequency(DWORD frequency) = 0;
  // C++ does not enforce array sizes in parameter lists; each array decays to a pointer, so the
  // caller must supply ten DWORDs per array. Bypass comes back here as a single byte, while
  // SetEQAll takes it as a DWORD.
  virtual HRESULT STDMETHODCALLTYPE GetEQAll(DWORD q[10], DWORD frequency[10], DWORD gain[10], BYTE* bypass) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEQQ(DWORD q[10]) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEQFrequency(DWORD frequency[10]) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEQGain(DWORD gain[10]) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEQBypass(BYTE* bypass) = 0;
  // Reaches one equalizer value through a type selector and a band index instead of copying a
  // whole ten-element array.
  virtual HRESULT STDMETHODCALLTYPE GetEQ(DWORD type, DWORD band, DWORD* value) = 0;
  // Writes all three ten-value arrays and the bypass in one call. The arrays are declared const,
  // so the caller's arrays are not meant to be written.
  virtual HRESULT STDMETHODCALLTYPE SetEQAll(const DWORD q[10], const DWORD frequency[10], const DWORD gain[10],
                                             DWORD bypass) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetEQQ(const DWORD q[10]) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetEQFrequency(const DWORD frequency[10]) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetEQGain(const DWORD gain[10]) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetEQBypass(DWORD bypass) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetEQ(DWORD type, DWORD band, DWORD value) = 0;
  // The two stages get separate but identical method sets, so DynamicBoost and Compressor values
  // never share a slot even though their parameter lists match.
  KV_DYNAMIC_STAGE_METHODS(DynamicBoost)
  KV_DYNAMIC_STAGE_METHODS(Compressor)
  virtual HRESULT STDMETHODCALLTYPE GetReverbAll(int* room, int* roomHF, float* roomRolloffFactor, float* decayTime,
                                                 float* decayHFRatio, int* reflections, float* reflectionsDelay,
                                                 int* reverb, float* reverbDelay, float* diffusion, float* density,
                                                 float* hfReference, BYTE* enable) = 0;
  // Reverb parameters mix types: the room, room HF, reflections and reverb levels are ints, the
  // rest are floats, and enable is a byte on read. Each single getter uses the same type as its
  // place in GetReverbAll.
  virtual HRESULT STDMETHODCALLTYPE GetReverbRoom(int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetReverbRoomHF(int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetReverbRoomRolloffFactor(float* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetReverbDecayTime(float* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetReverbDecayHFRatio(float* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetReverbReflections(int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetReverbReflectionsDelay(float* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetReverbReverb(int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetReverbReverbDelay(float* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetReverbDiffusion(float* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetReverbDensity(float* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetReverbHFReference(float* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetReverbEnable(BYTE* enable) = 0;
  // Takes the twelve reverb parameters in the order GetReverbAll returns them, then enable as a
  // DWORD rather than the byte the getter fills. A value read as BYTE is widened when passed back.
  virtual HRESULT STDMETHODCALLTYPE SetReverbAll(int room, int roomHF, float roomRolloffFactor, float decayTime,
                                                 float decayHFRatio, int reflections, float reflectionsDelay,
                                                 int reverb, float reverbDelay, float diffusion, float density,
                                                 float hfReference, DWORD enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetReverbRoom(int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetReverbRoomHF(int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetReverbRoomRolloffFactor(float value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetReverbDecayTime(float value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetReverbDecayHFRatio(float value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetReverbReflections(int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetReverbReflectionsDelay(float value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetReverbReverb(int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetReverbReverbDelay(float value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetReverbDiffusion(float value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetReverbDensity(float value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetReverbHFReference(float value) = 0;
  // This is the last slot of the interface; new methods belong after it so that earlier slots stay
  // in place.
  virtual HRESULT STDMETHODCALLTYPE SetReverbEnable(DWORD enable) = 0;
};

#undef KV_DYNAMIC_STAGE_METHODS
