// The interfaces of function A's two processing hosts as the wave miniport
// and the streams reach them: the render effects host, which carries the
// engine's output into the device, and the capture effects host, which shares
// the device's capture stream among its clients; and the playback loopback
// tap the capture host publishes in the miniport.
#pragma once
#include <portcls.h>

#include "driver/effects/encoder_stream_interfaces.h"

DEFINE_GUID(IID_ICaptureHost, 0xCAA7CAF0, 0xA008, 0x4372, 0x9A, 0x87, 0x5A, 0x60, 0xBB, 0xD0, 0xE8, 0x9B);
DEFINE_GUID(IID_ICaptureHostControl, 0xDBE792BC, 0xA61B, 0x4AF6, 0x9B, 0x82, 0xF2, 0xDC, 0xBB, 0x3D, 0xA7, 0x1C);

// The render host is the render road's last target: the same interface (and
// id) as every IRenderTarget, so the live-encode render object can put an
// encoder stream in its place. As the host reads them: SetFormat opens the
// USB stream with the format, Close closes it, AttachSource takes the render
// object's IStreamSource, and Notify carries power notices.
using IRenderHost = IRenderTarget;
typedef IRenderHost* PRENDERHOST;
inline constexpr const GUID& IID_IRenderHost = IID_IRenderTarget;

// Notify kinds of the render host: kind 1 carries the address of a ULONG
// holding the new device power state (1 = D0).
#define RENDER_HOST_POWER_DEVICE_STATE 1

// What a capture client gives the host: two routines, no IUnknown.
struct ICaptureClient {
  virtual void DeliverData(PVOID Block, ULONG Bytes) = 0;
  virtual void FormatChanged(PWAVEFORMATEX Format) = 0;

 protected:
  ~ICaptureClient() = default;
};

struct ICaptureHost : public IUnknown {
  STDMETHOD_(NTSTATUS, Init)() PURE;
  // An all-zero format asks for the monitor's slot; the answer is the capture format.
  STDMETHOD_(NTSTATUS, AttachClient)(ICaptureClient* Client, PWAVEFORMATEX Format) PURE;
  STDMETHOD_(NTSTATUS, DetachClient)(ICaptureClient* Client) PURE;
  STDMETHOD_(NTSTATUS, Reserved)() PURE;
};
typedef ICaptureHost* PCAPTUREHOST;

struct ICaptureHostControl : public IUnknown {
  STDMETHOD_(NTSTATUS, StartClient)(ICaptureClient* Client) PURE;
  STDMETHOD_(NTSTATUS, StopClient)(ICaptureClient* Client) PURE;
  STDMETHOD_(NTSTATUS, Process)() PURE;
  STDMETHOD_(NTSTATUS, PowerNotify)(ULONG State) PURE;
};
typedef ICaptureHostControl* PCAPTUREHOSTCONTROL;

// The input half of the level meters: the peaks of the input volume filter
// while the host captures (two USHORTs, first and second channel).
DEFINE_GUID(IID_ICaptureInputMeter, 0x9E13A74F, 0xC03F, 0x4F99, 0xB7, 0xCF, 0x32, 0x54, 0xA9, 0xB3, 0xE2, 0xF1);
struct ICaptureInputMeter : public IUnknown {
  // STATUS_UNSUCCESSFUL (Levels untouched) without a filter or while nothing captures.
  STDMETHOD_(NTSTATUS, GetInputLevels)(USHORT Levels[2]) PURE;
};

// The playback loopback tap: the capture side records what is being played
// while it is active. Owned by the capture host; the miniport only switches it.
struct IUsbStream;
struct ILoopbackTap {
  virtual void SetActive(BOOLEAN Active) = 0;
  // The render host publishes the device stream it writes while its stream is
  // open: the ring (through IRenderBuffer) and the USB stream playing it.
  virtual void AttachRenderSource(IRenderBuffer* Ring, IUsbStream* Stream) = 0;
  // Clears the published source, data address and buffer size when a source is set.
  virtual void DetachRenderSource() = 0;

 protected:
  ~ILoopbackTap() = default;
};
