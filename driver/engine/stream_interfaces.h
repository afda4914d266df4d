// The interfaces of the engine's mix graph beyond the stream source and
// stream control that every node of the render road shares (those two live in
// encoder_stream_interfaces.h): a voice's stream control with its channel
// gains, a mix input's 3D interface and a voice's output port. Slot order
// matters: other parts of the driver call these by slot, unused slots included.
#pragma once
#include <guiddef.h>
#include <ntstatus.h>
#include <unknwn.h>
#include <wdm.h>

#include "driver/effects/encoder_stream_interfaces.h"

DEFINE_GUID(IID_IVoiceControl, 0xC42F8E00, 0x6C63, 0x11D4, 0xAF, 0x01, 0x00, 0x50, 0x04, 0x4F, 0x07, 0xBE);
DEFINE_GUID(IID_IMixInput3D, 0xB9FF62A3, 0xC1BC, 0x11D2, 0x8E, 0x38, 0x00, 0xA0, 0xC9, 0x9C, 0xFE, 0xB4);
// A mix bus answers this id with its IStreamSource.
DEFINE_GUID(IID_IMixBus, 0x302EFA20, 0x2112, 0x11D4, 0xAF, 0x01, 0x00, 0x50, 0x04, 0x4F, 0x07, 0xBE);

// The answer of every slot an object does not have.
constexpr HRESULT kStreamNotImplemented = static_cast<HRESULT>(STATUS_NOT_IMPLEMENTED);

// A voice's stream control, continued: per-channel gains and resources.
struct IVoiceControl : public IStreamControl {
  // 16.16 gain of one channel in plane order L, R, Ls, Rs, C, LFE, Lb, Rb, or of all for -1.
  STDMETHOD(SetChannelVolume)(LONG channel, ULONG gain) = 0;  // 13
  STDMETHOD(AcquireResources)(ULONG force) = 0;                 // 14
  // The voice's render kernels and spatial operations are members of the
  // voice (CFxVoice), not further slots here: every object behind this
  // interface other than a voice would answer 0 for them, and no caller
  // reaches them through it.

 protected:
  ~IVoiceControl() = default;
};

// The 3D interface of a mix input: the voice's pan and gains after its 3D
// processing. Azimuth and elevation in degrees; delays in samples at the mix
// rate; gains and weights 16.16.
struct IMixInput3D : public IUnknown {
  STDMETHOD(SetSpatialParams)(LONG azimuth, LONG elevation, SHORT leftDelay, SHORT rightDelay, ULONG leftGain,
                              ULONG rightGain, ULONG frontWeight, ULONG rearWeight) = 0;  // 3
};

// A voice's output port: what a mix input pulls its samples from.
struct IVoicePort : public IUnknown {
  // destination: one float buffer for a mono voice, else an array of plane
  // pointers in plane order with one plane for each mix channel. Stores
  // `frames` frames at the mix rate.
  STDMETHOD(Render)(void* destination, ULONG frames, ULONG option) = 0;  // 3
  // Stores and references the consumer (a mix input's IVoiceControl), or
  // releases it for null.
  STDMETHOD(Connect)(IVoiceControl* consumer) = 0;                          // 4
  STDMETHOD(Reserved5)() = 0;                                               // 5
  STDMETHOD(Reserved6)() = 0;                                               // 6
  STDMETHOD(Reserved7)() = 0;                                               // 7
  // Stereo voices: left and right planes and their mean in the mono plane.
  STDMETHOD(RenderTriple)(float* mono, float* left, float* right, ULONG frames) = 0;  // 8
  STDMETHOD(Reserved9)() = 0;                                               // 9
  STDMETHOD(Reserved10)() = 0;                                              // 10
};
