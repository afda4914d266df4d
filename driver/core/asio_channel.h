// The channels of the ASIO support object: an analog or digital render
// channel whose ring is the buffer of a private render stream (kind 6), and
// an analog capture channel that the capture host feeds through a rate
// converter into a ring of its own. Both rings are mapped into the program
// that set the format; their position words are published copies of what
// the driver keeps in its own memory.
#pragma once
#include "driver/core/core_interfaces.h"
#include "driver/core/hook_render_dma.h"
#include "driver/core/private_control_codes.h"
#include "driver/core/processing_host_interfaces.h"
#include "driver/core/unknown.h"
#include "driver/core/user_mapping.h"
#include "driver/effects/stream_filters/sample_rate_converter.h"

#define ASIO_TAG 'OISA'  // "ASIO"
#define ASIO_RING_HEADER_BYTES 8
#define ASIO_STATE_STOPPED 1
#define ASIO_STATE_RUNNING 2

class CAsioChannel : public CUnknown {
 public:
  explicit CAsioChannel(BOOLEAN Capture) : CUnknown(nullptr), m_Capture(Capture) {}
  // One request of the ASIO record (ops 1..5 and 7); Length is the buffer's.
  NTSTATUS HandleRequest(AsioRequest* Request, ULONG Length);
  virtual void ReleaseSetup() = 0;  // undoes every set-up (stream, ring, mapping)

 protected:
  virtual NTSTATUS GetFormat(WAVEFORMATEX* Format) = 0;
  virtual NTSTATUS SetFormat(const WAVEFORMATEX& Format) = 0;
  virtual NTSTATUS TestFormat(const WAVEFORMATEX& Format) = 0;
  virtual NTSTATUS SetState(ULONG State) = 0;
  // Ring header in kernel memory and its total bytes (header + data); null without a ring.
  virtual PUCHAR Ring(PULONG TotalBytes) = 0;

  NTSTATUS MapRing(PULONGLONG UserAddress);

  BOOLEAN m_Capture;
  ULONG m_State = ASIO_STATE_STOPPED;
  ULONG m_Cookie = 0;
  CUserMapping m_Mapping;
};

class CAsioRenderChannel : public CAsioChannel {
 public:
  CAsioRenderChannel(PMINIPORTPRIVATE Miniport, BOOLEAN Digital);
  ~CAsioRenderChannel() override;
  void ReleaseSetup() override;

 protected:
  NTSTATUS GetFormat(WAVEFORMATEX* Format) override;
  NTSTATUS SetFormat(const WAVEFORMATEX& Format) override;
  NTSTATUS TestFormat(const WAVEFORMATEX& Format) override;
  NTSTATUS SetState(ULONG State) override;
  PUCHAR Ring(PULONG TotalBytes) override;

 private:
  void BuildFormat(const WAVEFORMATEX& Format, SharingDataFormat* Out) const;
  PMINIPORTPRIVATE m_pMiniport;
  BOOLEAN m_Digital;
  SharingDataFormat m_Format;
  PMINIPORTWAVECYCLICSTREAM m_pStream = nullptr;
  PDMACHANNEL m_pDma = nullptr;
  PSERVICEGROUP m_pServiceGroup = nullptr;
};

class CAsioCaptureChannel : public CAsioChannel, public ICaptureClient {
 public:
  CAsioCaptureChannel(PMINIPORTPRIVATE Miniport, PCAPTUREHOST Host);
  ~CAsioCaptureChannel() override;
  // Fails when the capture host has no tap interface.
  NTSTATUS Init();
  void ReleaseSetup() override;

  // ICaptureClient: the capture host's pass (DISPATCH_LEVEL).
  void DeliverData(PVOID Block, ULONG Bytes) override;
  void FormatChanged(PWAVEFORMATEX Format) override;

 protected:
  NTSTATUS GetFormat(WAVEFORMATEX* Format) override;
  NTSTATUS SetFormat(const WAVEFORMATEX& Format) override;
  NTSTATUS TestFormat(const WAVEFORMATEX& Format) override;
  NTSTATUS SetState(ULONG State) override;
  PUCHAR Ring(PULONG TotalBytes) override;

 private:
  NTSTATUS ConfigureConverter();
  PMINIPORTPRIVATE m_pMiniport;
  PCAPTUREHOST m_pHost;
  PCAPTUREHOSTCONTROL m_pTap = nullptr;
  WAVEFORMATEX m_Requested = {};
  WAVEFORMATEX m_HostFormat = {};
  PUCHAR m_pRing = nullptr;         // header + data
  PcmRingDescriptor m_Descriptor = {};  // the authoritative write offset lives here
  IParameterBlock* m_pConverter = nullptr;
  BOOLEAN m_Attached = FALSE;
};

// Ring data bytes of a capture channel: block align x 2048 frames, times the
// whole multiple of 48 kHz above it; 0 when the result is not a sane size.
ULONG AsioCaptureRingBytes(const WAVEFORMATEX& Format);
