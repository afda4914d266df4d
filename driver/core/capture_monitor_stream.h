// CCaptureMonitorStream: plays the selected input through the render side so
// the user hears it. A client of the capture host in the monitor's slot, it
// converts each block into a 25 ms ring and refills an internal render stream
// (kind 3, or 5 for the microphone) with exactly what the engine consumed.
#pragma once
#include <portcls.h>

#include "driver/core/parameter_block.h"
#include "driver/core/processing_host_interfaces.h"
#include "driver/core/unknown.h"
#include "driver/core/wave_miniport_components.h"
#include "driver/effects/stream_filters/sample_rate_converter.h"

class CWaveMiniport;

#define CAPTURE_MONITOR_TAG 'EVAW'       // "WAVE"
#define CAPTURE_MONITOR_RING_TAG '2PAC'  // "CAP2"
// The render buffer of the internal stream, and how far the reader starts behind the writer.
#define CAPTURE_MONITOR_RENDER_BYTES 8192
#define CAPTURE_MONITOR_READ_LAG 1536

// 25 ms of a format in whole stereo frames.
ULONG CaptureMonitorRingBytes(const WAVEFORMATEX& Format);

class CCaptureMonitorStream : public ICaptureMonitor, public ICaptureClient, public CUnknown {
 public:
  explicit CCaptureMonitorStream(CWaveMiniport* Miniport);
  ~CCaptureMonitorStream() override;

  DECLARE_STD_UNKNOWN();

  // ICaptureMonitor
  STDMETHODIMP_(NTSTATUS) Start(PWAVEFORMATEX Format) override;
  STDMETHODIMP_(NTSTATUS) Stop() override;

  // ICaptureClient (the capture pass)
  void DeliverData(PVOID Block, ULONG Bytes) override;
  void FormatChanged(PWAVEFORMATEX Format) override;

  BOOLEAN IsRunning() const { return m_pConverter != nullptr; }
  ULONG RingSize() const { return static_cast<ULONG>(m_Ring.Size); }
  ULONG ReadOffset() const { return m_ReadOffset; }
  ULONG WriteOffset() const { return m_Ring.WriteOffset; }
  ULONG RenderKind() const { return m_Kind; }
  ULONGLONG BytesConverted() const { return m_Converted; }
  ULONGLONG BytesPlayed() const { return m_Played; }
  PMINIPORTWAVECYCLICSTREAM RenderStream() const { return m_pStream; }

 private:
  NTSTATUS NewConverter(IParameterBlock** Converter);
  void Refill(ULONG From, ULONG To);

  CWaveMiniport* m_pMiniport;
  PMINIPORTWAVECYCLICSTREAM m_pStream;
  PDMACHANNEL m_pDma;
  PSERVICEGROUP m_pServiceGroup;
  PCAPTUREHOST m_pHost;
  PCAPTUREHOSTCONTROL m_pHostControl;
  PUCHAR m_pRender;
  ULONG m_RenderSize;
  LONG m_LastRenderPosition;  // -1: none yet
  PcmRingDescriptor m_Ring;
  ULONG m_ReadOffset;
  WAVEFORMATEX m_MonitorFormat;
  WAVEFORMATEX m_HostFormat;
  IParameterBlock* m_pConverter;
  ULONG m_Kind;
  BOOLEAN m_bAttached;
  ULONGLONG m_Converted;
  ULONGLONG m_Played;
};

// The factory the wave miniport calls when the device has a monitor path.
NTSTATUS CreateCaptureMonitorStream(CWaveMiniport* Miniport, PUNKNOWN MuteRequest, PCAPTUREMONITOR* Monitor);
