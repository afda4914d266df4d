// Pipe parts that families 9126 and R584 share: the render format of a
// device that takes the client's interleaved frames as they are, and the
// capture pipe's answer to the input selector (node 22) and the monitor
// level (node 31) that set how its stream processor mixes the echo reference.
#pragma once
#include "driver/core/echo_reference.h"
#include "driver/usb/isoch_pipe.h"

// Frame = channels x bits / 8; bytes per 1 ms and per 10 ms from the rate;
// the ring six 10 ms blocks. A zero rate, channel count or depth fails.
NTSTATUS ApplyInterleavedFormat(PWAVEFORMATEX Format, PipeFormatParameters* Configured);

// What node 22 and node 31 told a capture pipe.
class CCaptureMixFollower {
 public:
  // Node 22: input 9 (the mix) turns the processor on in mode 2; the
  // microphone turns it on in mode 1 only with `MicEcho` (otherwise, unless
  // `OffOnlyFromMix`, it changes nothing); any other input turns it off
  // (with `OffOnlyFromMix`, the 9126 rule, only when leaving the mix). Node 31: the levels and
  // their Q12 gains. A notice without channel 1 changes only what it carries.
  void Follow(IEchoReferenceReader* Processor, const LONG* Channel1, const LONG* Channel2, ULONG NodeId,
              bool MicEcho, bool OffOnlyFromMix);

  LONG SelectedInput() const { return m_SelectedInput; }
  ULONG Mode() const { return m_Mode; }
  BOOLEAN Enabled() const { return m_Enabled; }
  const SHORT* Gain(ULONG Channel) const { return &m_Gain[Channel & 1]; }

 private:
  volatile LONG m_SelectedInput = 0;
  volatile ULONG m_Mode = 0;
  volatile BOOLEAN m_Enabled = FALSE;
  LONG m_Level[2] = {0, 0};
  SHORT m_Gain[2] = {4096, 4096};
};
