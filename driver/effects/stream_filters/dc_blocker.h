// CDcBlocker: the stream filter that removes DC from interleaved stereo PCM
// in place with a first-order high-pass (corner about 7 Hz at 48 kHz). The
// capture host runs one on its input when the registry asks it to.
#pragma once
#include <atomic>

#include <mmreg.h>

#include "driver/effects/stream_filters/stream_filter.h"

#define DC_BLOCKER_POOL_TAG 'LCCD'  // "DCCL"

// y[n] = (x[n] - x[n-1]) * gain + y[n-1] * pole; gain = (1 + pole) / 2 keeps
// the high-frequency gain at 1.
#define DC_BLOCKER_GAIN 0.999529f
#define DC_BLOCKER_POLE 0.99905795f

class CDcBlocker : public CStreamFilter {
 public:
  // Created without a format: Process leaves the stream untouched until Set.
  static NTSTATUS Create(IParameterBlock** Out, PUNKNOWN OuterUnknown);

  // A PCMWAVEFORMAT of exactly 16 bytes; clears the filter state. Widths
  // other than 16, 24 and 32 bits are refused and the stream passes untouched.
  STDMETHODIMP_(NTSTATUS) Set(PVOID Buffer, ULONG Size) override;
  // Filters Frames frames in place; always STATUS_SUCCESS.
  STDMETHODIMP_(NTSTATUS) Process(PVOID Buffer, ULONG Frames) override;
  // Clears the filter state before the next block.
  STDMETHODIMP_(NTSTATUS) Reset() override;

 private:
  explicit CDcBlocker(PUNKNOWN OuterUnknown);

  template <int Bits>
  void FilterBlock(PUCHAR Data, LONG Frames);

  PCMWAVEFORMAT m_Format;
  std::atomic<ULONG> m_SampleWidth;  // bits of m_Format, as the data path reads them
  // Previous left input, right input, left output, right output; data path only.
  float m_State[4];
  // Set by Reset on the configuration path, taken by the next Process.
  std::atomic<LONG> m_ResetPending;
};
