// The interleaved render format and the capture mix follower of families 9126 and R584.
#include "driver/usb/families/interleaved_pipes.h"

#include "driver/core/level_conversions.h"

NTSTATUS ApplyInterleavedFormat(PWAVEFORMATEX Format, PipeFormatParameters* Configured) {
  if (Format == nullptr || Format->nSamplesPerSec == 0 || Format->nChannels == 0 || Format->wBitsPerSample == 0) {
    return STATUS_UNSUCCESSFUL;
  }
  const ULONG frame = ULONG{Format->nChannels} * Format->wBitsPerSample / 8;
  Configured->FrameBytes = frame;
  Configured->BytesPerMs = Format->nSamplesPerSec / 1000 * frame;
  Configured->BytesPer10Ms = Format->nSamplesPerSec / 100 * frame;
  // The packet fields are 16-bit: a format past them is not one of these devices'.
  if (Configured->BytesPer10Ms > 0xFFFF) return STATUS_UNSUCCESSFUL;
  Configured->PacketBytes = static_cast<USHORT>(Configured->BytesPerMs);
  Configured->UrbBytes = static_cast<USHORT>(Configured->BytesPer10Ms);
  Configured->RingBytes = 6 * Configured->BytesPer10Ms;
  return STATUS_SUCCESS;
}

void CCaptureMixFollower::Follow(IEchoReferenceReader* Processor, const LONG* Channel1, const LONG* Channel2,
                                 ULONG NodeId, bool MicEcho, bool OffOnlyFromMix) {
  if (NodeId == 31) {
    const LONG* given[2] = {Channel1, Channel2};
    for (ULONG c = 0; c < 2; ++c) {
      if (given[c] == nullptr) continue;
      m_Level[c] = *given[c];
      m_Gain[c] = VolumeDbToGainQ12(*given[c]);
    }
    return;
  }
  if (NodeId != 22 || Channel1 == nullptr) return;
  const LONG previous = m_SelectedInput;
  // The reader has no slot for a selection: a reset starts it over on the new input.
  if (*Channel1 == 9) {
    if (previous != 9) {
      if (Processor != nullptr) Processor->Reset();
      m_Mode = ECHO_READ_MIX;
      m_Enabled = TRUE;
    }
  } else if (*Channel1 == 4 && MicEcho) {
    if (previous != 4) {
      if (Processor != nullptr) Processor->Reset();
      m_Mode = 1;
      m_Enabled = TRUE;
    }
  } else if (*Channel1 == 4 && !OffOnlyFromMix) {
    // The microphone without an echo path leaves the processor as it is.
  } else if (!OffOnlyFromMix || previous == 9) {
    m_Enabled = FALSE;
    if (Processor != nullptr) Processor->Reset();
  }
  m_SelectedInput = *Channel1;
}
