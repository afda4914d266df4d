// CHookRingWriter: the DMA object of a capture connection. It is a client of
// the capture effects host and writes what the host captures, converted to
// the connection's rate and width where they differ, into a shared ring
// mapped into the program; the ring's position word says how far it wrote.
#pragma once
#include "driver/core/hook_render_dma.h"
#include "driver/core/processing_host_interfaces.h"
#include "driver/effects/stream_filters/sample_rate_converter.h"

#define HOOK_RING_WRITER_TAG 'CkuH'  // "HukC"
#define HOOK_RMAA_FORMAT_TAG 0x7779

class CHookRingWriter : public CHookDma, public ICaptureClient {
 public:
  CHookRingWriter() = default;
  ~CHookRingWriter() override;

  NTSTATUS Attach(PMINIPORTPRIVATE Miniport, const HookStreamFormat& Format, ULONG Frames, BOOLEAN Rmaa);
  NTSTATUS Query(PULONG Frames, PULONG Offset, PULONGLONG Address) override;
  BOOLEAN IsRunning() const override { return m_Running; }
  NTSTATUS ChangeState(BOOLEAN Run) override;

  // ICaptureClient: the capture host's pass.
  void DeliverData(PVOID Block, ULONG Bytes) override;
  void FormatChanged(PWAVEFORMATEX Format) override;

 private:
  IParameterBlock* NewConverter(const WAVEFORMATEX& Source);
  bool NeedsConverter(const WAVEFORMATEX& Source) const;

  PCAPTUREHOST m_pHost = nullptr;
  PCAPTUREHOSTCONTROL m_pTap = nullptr;
  PSHAREDRING m_pRing = nullptr;
  HookStreamFormat m_Format = {};
  WAVEFORMATEX m_HostFormat = {};
  ULONG m_Frames = 0;
  PcmRingDescriptor m_Descriptor = {};  // the write offset the driver trusts
  IParameterBlock* volatile m_pConverter = nullptr;
  LONG volatile m_Silenced = 0;  // the host's format cannot be converted: its blocks are dropped
  BOOLEAN m_Attached = FALSE;
  BOOLEAN volatile m_Running = FALSE;
};
