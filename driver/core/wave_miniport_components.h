// The objects the wave miniport of function A creates, reached through their
// factories: its streams, its processing hosts, the voice recorders, the
// registry-backed parameter objects, the microphone monitor stream, the
// user-mode sharing objects and the settings load. A factory whose object is
// not part of the driver yet is null, and the miniport then goes without that
// object (a stream request it cannot serve fails with STATUS_NOT_IMPLEMENTED).
// Tests put their doubles in these places.
#pragma once
#include <portcls.h>

#include "driver/core/core_interfaces.h"
#include "driver/core/parameter_block.h"
#include "driver/core/processing_host_interfaces.h"

class CWaveMiniport;
struct IEngineHost;

// The device model's node-13 interface that switches the device's effect path (counted).
DEFINE_GUID(IID_IMuteRequest, 0x7AAEDC18, 0x0B48, 0x408C, 0x88, 0x09, 0x85, 0xA0, 0xC3, 0x58, 0xF8, 0x15);

// Which stream a request is for.
enum WaveStreamClass {
  WaveStreamAnalogRender = 0,   // CAnalogRenderStream: an engine voice or source
  WaveStreamDigitalRender = 1,  // CDigitalRenderStream: the digital output, passed through
  WaveStreamAnalogCapture = 2,  // CAnalogCaptureStream: a client of the capture host
};

// Pin kind of a stream that no PortCls pin opened.
#define WAVE_PIN_KIND_INTERNAL (-1)

struct WaveStreamRequest {
  WaveStreamClass Class;
  PUNKNOWN OuterUnknown;  // PortCls's, or null for internal streams
  POOL_TYPE PoolType;
  LONG PinKind;              // the wave pin kind, or WAVE_PIN_KIND_INTERNAL
  PKSDATAFORMAT DataFormat;  // the pin's data format, or null for internal streams
  PWAVEFORMATEX WaveFormat;  // the format the stream plays or records
  BOOLEAN First;             // the first analog render stream (it starts the engine)
  ULONG Mode;                // 2: the first 8-channel analog pin or the digital output; else 1
};

// Creates and initialises a stream; its IUnknown with one reference. A stream
// whose Init succeeded calls CWaveMiniport::StreamClosed from its destructor.
typedef NTSTATUS (*PFN_CREATE_WAVE_STREAM)(CWaveMiniport* Miniport, const WaveStreamRequest* Request,
                                           PMINIPORTWAVECYCLICSTREAM* Stream);

// The microphone monitor stream: plays the captured microphone into the
// render path while it runs. Start and Stop may be called repeatedly.
struct ICaptureMonitor : public IUnknown {
  STDMETHOD_(NTSTATUS, Start)(PWAVEFORMATEX Format) PURE;
  STDMETHOD_(NTSTATUS, Stop)() PURE;
};
typedef ICaptureMonitor* PCAPTUREMONITOR;

// Hook-support object types the miniport creates.
#define HOOK_SUPPORT_TYPE_1 1
#define HOOK_SUPPORT_TYPE_4 4

struct WaveMiniportComponents {
  PFN_CREATE_WAVE_STREAM CreateAnalogRenderStream;
  PFN_CREATE_WAVE_STREAM CreateDigitalRenderStream;
  PFN_CREATE_WAVE_STREAM CreateAnalogCaptureStream;

  // Processing hosts, each referenced into the place.
  NTSTATUS (*CreateRenderEffectsHost)(CWaveMiniport* Miniport, IParameterBlock* Recorder, PRENDERHOST* Host);
  NTSTATUS (*CreateCaptureEffectsHost)
  (CWaveMiniport* Miniport, IParameterBlock* Playback, IParameterBlock* Mixture, PCAPTUREHOST* Host);

  // The three voice recorders "VmRecord", "VmPlayback", "VmMixture", from one format.
  NTSTATUS (*CreateRecorderTapParams)
  (CWaveMiniport* Miniport, const WAVEFORMATEXTENSIBLE* Format, IParameterBlock* Recorders[3]);

  // Registry-backed parameter objects; each registers its private property id itself.
  NTSTATUS (*CreateChannelVolumeParam)
  (IParameterBlock** Place, PMINIPORTPRIVATE Miniport, PDEVICE_OBJECT Device, ULONG Word1, ULONG Word6);
  NTSTATUS (*CreateNeoParam)(IParameterBlock** Place, PMINIPORTPRIVATE Miniport, PDEVICE_OBJECT Device);
  NTSTATUS (*CreateBassManagementParam)(IParameterBlock** Place, PMINIPORTPRIVATE Miniport, PDEVICE_OBJECT Device);
  NTSTATUS (*CreateSmartVolumeParam)(IParameterBlock** Place, PMINIPORTPRIVATE Miniport, PDEVICE_OBJECT Device);
  NTSTATUS (*CreateMicEffectsParameter)
  (IParameterBlock** Place, PMINIPORTPRIVATE Miniport, PDEVICE_OBJECT Device, PCAPTUREMONITOR Monitor,
   PUNKNOWN MuteRequest);
  NTSTATUS (*CreateCadrelleParam)
  (IParameterBlock** Place, PMINIPORTPRIVATE Miniport, PDEVICE_OBJECT Device, PCAPTUREMONITOR Monitor);

  // The microphone monitor stream (owned by the miniport).
  NTSTATUS (*CreateCaptureMonitorStream)(CWaveMiniport* Miniport, PUNKNOWN MuteRequest, PCAPTUREMONITOR* Monitor);

  // User-mode sharing objects.
  NTSTATUS (*CreateAsioSupport)
  (PUNKNOWN* Place, PUNKNOWN Outer, PDEVICE_OBJECT Device, PMINIPORTPRIVATE Miniport, PCAPTUREHOST CaptureHost);
  NTSTATUS (*CreatePrivateIoctlDispatcher)(PUNKNOWN* Place, PUNKNOWN Outer, PDEVICE_OBJECT Device);
  NTSTATUS (*CreateDivoSystem)
  (PUNKNOWN* Place, PUNKNOWN Outer, PDEVICE_OBJECT Device, PUNKNOWN Dispatcher, const GUID* Identity);
  NTSTATUS (*CreateHookSupport)
  (PUNKNOWN* Place, PUNKNOWN Outer, PDEVICE_OBJECT Device, PUNKNOWN Dispatcher, ULONG Type);

  // Loads the render-side settings from the registry into the engine.
  NTSTATUS (*LoadSettings)(CWaveMiniport* Miniport);

  // The effects engine; null: the engine's own factory.
  HRESULT (*CreateEffectsEngine)(IEffectsEngine** Engine, IEngineHost* Host, IUnknown* Outer);
};

extern WaveMiniportComponents g_WaveMiniportComponents;
