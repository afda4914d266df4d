// CLoopbackTap: lets the capture side record what the device is playing. It
// mirrors the render host's device ring and gives the capture host's pass
// either a copy of the playback as 16-bit stereo (loopback capture) or a
// saturating mix of it into the captured microphone data.
#pragma once
#include <portcls.h>

#include "driver/core/processing_host_interfaces.h"

#define LOOPBACK_TAP_TAG 'PHCP'  // "PCHP"

// Readers of the tap: each keeps its own offset into the render ring.
#define LOOPBACK_READER_COPY 0
#define LOOPBACK_READER_MIX 1

// Called on every attach and activation change with the render format.
typedef void (*PLOOPBACK_CALLBACK)(PVOID Context, PWAVEFORMATEX Format);

class CLoopbackTap : public ILoopbackTap {
 public:
  // A plain record in non-paged pool; null without memory.
  static CLoopbackTap* Create();
  static void Destroy(CLoopbackTap* Tap);

  // Attach with a source takes its ring and format; attach without one (or
  // Detach) forgets it. A second attach while a source is set fails.
  NTSTATUS Attach(IRenderBuffer* Source, BOOLEAN AttachFlag);
  // Returns the active flag after the call.
  BOOLEAN SetActiveFlag(BOOLEAN Active);
  // Fills Destination with up to *Bytes of 16-bit stereo frames of new
  // playback; *Bytes comes back as what was delivered. The first read after
  // a change only synchronises (STATUS_UNSUCCESSFUL, 0 bytes).
  NTSTATUS Read(PVOID Destination, PULONG Bytes, ULONG Reader);

  void InstallCallback(PLOOPBACK_CALLBACK Routine, PVOID Context);
  void RemoveCallback();
  void ClearSynchronised() { m_Synchronised = FALSE; }
  BOOLEAN IsActive() const { return m_Active; }
  BOOLEAN HasSource() const { return m_pSource != nullptr; }
  const WAVEFORMATEX& Format() const { return m_Format; }

  // ILoopbackTap: the render host and the miniport reach the tap this way.
  void SetActive(BOOLEAN Active) override { SetActiveFlag(Active); }
  void AttachRenderSource(IRenderBuffer* Ring, IUsbStream* Stream) override;
  void DetachRenderSource() override;

 private:
  CLoopbackTap();
  ~CLoopbackTap() = default;
  void Notify();
  ULONG ConvertFrames(PUCHAR Destination, ULONG SourceOffset, ULONG Frames, ULONG Reader);

  IRenderBuffer* m_pSource;  // not counted: the render host detaches before it goes
  PUCHAR m_pData;
  ULONG m_BufferSize;
  ULONG m_ReadOffset[2];
  ULONG m_Channels;
  PLOOPBACK_CALLBACK m_Routine;
  PVOID m_Context;
  WAVEFORMATEX m_Format;
  BOOLEAN m_Active;
  BOOLEAN m_Synchronised;
};
