// CVolumeFilter: the stream filter that applies a left and a right gain to
// interleaved stereo PCM in place and keeps a peak meter over the last 50
// blocks. The capture host runs one on its input and one on its monitor path;
// the level nodes set the gains in 1/65536 dB, the level-meter property reads the peak.
#pragma once
#include <atomic>

#include "driver/core/level_conversions.h"
#include "driver/effects/stream_filters/stream_filter.h"

#define VOLUME_FILTER_POOL_TAG 'ULOV'  // "VOLU"
#define VOLUME_PEAK_HISTORY 50

class CVolumeFilter : public CStreamFilter {
 public:
  // Gains start at exactly 1.0. SampleWidth is 16, 24 or 32 bits (24 packed
  // in three bytes); any other width is refused.
  static NTSTATUS Create(IParameterBlock** Out, ULONG SampleWidth, PUNKNOWN OuterUnknown);

  // A PCMWAVEFORMAT (exactly 16 bytes) of the stream: its bits per sample
  // become the width. A width the filter cannot scale is refused and leaves
  // the filter passing the stream through untouched.
  STDMETHODIMP_(NTSTATUS) Set(PVOID Buffer, ULONG Size) override;
  // The object-specific slot: SetGains.
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG Channel1, PLONG Channel2, ULONG Flags) override {
    return SetGains(Channel1, Channel2, Flags);
  }
  // The largest of the 50 block peaks, as two equal SHORTs (left, right slot),
  // 16-bit scale; at least 4 bytes.
  STDMETHODIMP_(NTSTATUS) Get(PVOID Buffer, ULONG Size) override;
  // Scales Frames frames in place and records the block's peak.
  STDMETHODIMP_(NTSTATUS) Process(PVOID Buffer, ULONG Frames) override;
  // Clears the peak history (the history position is kept).
  STDMETHODIMP_(NTSTATUS) Reset() override;

  // Levels in 1/65536 dB (VolumeDbToLinear: 0 dB gives 0.9999848, above 0 dB
  // counts as 0 dB, -100 dB and below is silence); a null pointer keeps that
  // channel's gain. The width is taken only when it is 16, 24 or 32.
  NTSTATUS SetGains(PLONG LeftLevel, PLONG RightLevel, ULONG SampleWidth);

 private:
  explicit CVolumeFilter(PUNKNOWN OuterUnknown);

  template <int Bits>
  LONG ScaleBlock(PUCHAR Data, LONG Frames, float LeftGain, float RightGain);

  // Written by the level path, read by the data path.
  std::atomic<float> m_LeftGain;
  std::atomic<float> m_RightGain;
  std::atomic<SHORT> m_PeakHistory[VOLUME_PEAK_HISTORY];
  ULONG m_HistoryIndex;  // data path only
  std::atomic<ULONG> m_SampleWidth;
};
