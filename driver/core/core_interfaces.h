// Driver-internal interfaces of the driver core that other parts call: the
// wave miniport's private interface (start-up and removal use it) and the
// private device-control dispatcher's shut-down.
#pragma once
#include <portcls.h>

struct IParameterBlock;
struct IEffectsEngine;

DEFINE_GUID(IID_IMiniportPrivate, 0x688EBE75, 0xC7AF, 0x4335, 0xB1, 0xD6, 0x39, 0x74, 0xC9, 0x80, 0x31, 0x1A);
DEFINE_GUID(IID_IMiniportControl, 0x5BF4BE97, 0xF569, 0x4D4F, 0x80, 0x45, 0xFD, 0x2C, 0xE2, 0xCC, 0x8E, 0x55);
// The driver's private property set; the same id names the DIVO object.
DEFINE_GUID(KSPROPSETID_DevCtrl, 0xD0A84405, 0xC689, 0x44A0, 0x87, 0x17, 0x32, 0xC9, 0x4D, 0xB9, 0x78, 0x7F);
DEFINE_GUID(IID_IParameterBlock, 0x9471D35C, 0x5CAE, 0x4F67, 0xBC, 0x3A, 0xD3, 0x33, 0x38, 0x09, 0xE0, 0xF2);

// Pin kinds GetConnectionPins reports as -1 when the filter lacks them.
#define CONNECTION_PIN_NONE ((ULONG)-1)

// The wave miniport's private interface, in slot order after IUnknown.
struct IMiniportPrivate : public IUnknown {
  // Pin ids of the wave render, capture and second render bridges and of the
  // topology render input, capture output and second render input.
  STDMETHOD_(NTSTATUS, GetConnectionPins)(PULONG WaveRender, PULONG WaveCapture, PULONG WaveSecondRender,
                                          PULONG TopologyRender, PULONG TopologyCapture,
                                          PULONG TopologySecondRender) PURE;
  STDMETHOD_(NTSTATUS, RegisterPropertyHandler)(ULONG Id, IParameterBlock* Object, ULONG Flag) PURE;
  STDMETHOD_(NTSTATUS, GetEffectsEngine)(IEffectsEngine** Engine) PURE;
  STDMETHOD_(NTSTATUS, ValidateFormat)(BOOLEAN Capture, PKSDATAFORMAT DataFormat, PWAVEFORMATEX* WaveFormat) PURE;
  // Returns when the miniport has no open stream.
  STDMETHOD_(NTSTATUS, WaitForIdle)() PURE;
  STDMETHOD_(NTSTATUS, DeviceStarted)() PURE;
  STDMETHOD_(NTSTATUS, NewInternalStream)(PMINIPORTWAVECYCLICSTREAM* Stream, PDMACHANNEL* DmaChannel,
                                          PSERVICEGROUP* ServiceGroup, PWAVEFORMATEX Format, BOOLEAN Capture,
                                          ULONG Mode) PURE;
  STDMETHOD_(NTSTATUS, NotifyPort)(PSERVICEGROUP ServiceGroup) PURE;
  STDMETHOD_(NTSTATUS, GetSubdeviceNames)(PWSTR WaveName, PWSTR TopologyName) PURE;
  STDMETHOD_(NTSTATUS, GetStreamStatus)(PULONG RenderStreamCount, PULONG CaptureOpen, PULONG Reserved) PURE;
};
typedef IMiniportPrivate* PMINIPORTPRIVATE;

// The wave miniport's control interface, used by the sharing objects, the
// streams and the property handlers, in slot order after IUnknown.
struct IMiniportControl : public IUnknown {
  // Reconfigures the engine's output format, channel map and rate.
  STDMETHOD_(NTSTATUS, ApplyOutputFormat)() PURE;
  // The same with the capture monitor paused around it.
  STDMETHOD_(NTSTATUS, ReapplyOutputFormat)() PURE;
  STDMETHOD_(NTSTATUS, RestartMonitor)() PURE;
  // The settings mutex (engine start and shutdown, output reconfiguration).
  STDMETHOD_(PKMUTEX, GetMutex)() PURE;
  // Copies the function's 48-byte information record.
  STDMETHOD_(NTSTATUS, GetFunctionInfo)(PVOID Record) PURE;
  // Kind 1: the voice-effects parameter object, with a reference.
  STDMETHOD_(NTSTATUS, GetParameterObject)(ULONG Kind, IParameterBlock** Object) PURE;
  STDMETHOD_(NTSTATUS, Reserved9)() PURE;
  STDMETHOD_(NTSTATUS, Reserved10)() PURE;
  // 0 monitor off, 1 on, other values: follow the selected input's monitor switch.
  STDMETHOD_(NTSTATUS, SetMonitorMode)(ULONG Mode) PURE;
};
typedef IMiniportControl* PMINIPORTCONTROL;

// What every handler of the private device-control requests implements: the
// dispatcher itself (which the device-control routine and removal reach) and
// its sub-handlers. HandleRequest may rewrite the buffer in place.
DEFINE_GUID(IID_IPrivateRequestHandler, 0xDE2DE660, 0xF3CB, 0x41DA, 0x94, 0x3C, 0x7D, 0xF9, 0x8A, 0x92, 0xA5, 0x7B);
struct IPrivateRequestHandler : public IUnknown {
  STDMETHOD_(NTSTATUS, HandleRequest)(PVOID Buffer, ULONG Length) PURE;
  STDMETHOD_(NTSTATUS, Shutdown)() PURE;
};
typedef IPrivateRequestHandler* PPRIVATEREQUESTHANDLER;
