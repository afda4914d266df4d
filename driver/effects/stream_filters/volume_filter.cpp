// CVolumeFilter: per-channel gains with rounding and clipping per sample
// width, and the 50-block peak history.
#include "driver/effects/stream_filters/volume_filter.h"

#include <cstring>

namespace {

inline LONG RoundHalfAway(float y) { return y >= 0.0f ? static_cast<LONG>(y + 0.5f) : static_cast<LONG>(y - 0.5f); }

inline LONG Load24(const UCHAR* p) {
  return static_cast<LONG>(static_cast<ULONG>(p[0]) << 8 | static_cast<ULONG>(p[1]) << 16 |
                           static_cast<ULONG>(p[2]) << 24) >> 8;
}

inline void Store24(UCHAR* p, LONG v) {
  p[0] = static_cast<UCHAR>(v);
  p[1] = static_cast<UCHAR>(v >> 8);
  p[2] = static_cast<UCHAR>(v >> 16);
}

inline bool IsScalableWidth(ULONG width) { return width == 16 || width == 24 || width == 32; }

}  // namespace

CVolumeFilter::CVolumeFilter(PUNKNOWN OuterUnknown)
    : CStreamFilter(OuterUnknown), m_LeftGain(1.0f), m_RightGain(1.0f), m_HistoryIndex(0), m_SampleWidth(16) {
  for (auto& entry : m_PeakHistory) entry.store(0, std::memory_order_relaxed);
}

NTSTATUS CVolumeFilter::Create(IParameterBlock** Out, ULONG SampleWidth, PUNKNOWN OuterUnknown) {
  if (Out == nullptr) return STATUS_INVALID_PARAMETER;
  *Out = nullptr;
  // A width the filter cannot scale would leave a stream (and its mute) untouched.
  if (!IsScalableWidth(SampleWidth)) return STATUS_INVALID_PARAMETER;
  auto* filter = new (NonPagedPool, VOLUME_FILTER_POOL_TAG) CVolumeFilter(OuterUnknown);
  if (filter == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status = QueryNewFilter(filter, Out);
  if (NT_SUCCESS(status)) filter->m_SampleWidth.store(SampleWidth, std::memory_order_relaxed);
  return status;
}

STDMETHODIMP_(NTSTATUS) CVolumeFilter::Set(PVOID Buffer, ULONG Size) {
  if (Size != sizeof(PCMWAVEFORMAT)) return STATUS_UNSUCCESSFUL;
  if (Buffer == nullptr) return STATUS_INVALID_PARAMETER;
  PCMWAVEFORMAT format;
  std::memcpy(&format, Buffer, sizeof(format));
  const ULONG width = format.wBitsPerSample;
  const bool supported = IsScalableWidth(width);
  m_SampleWidth.store(supported ? width : 0, std::memory_order_relaxed);
  Reset();
  return supported ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

NTSTATUS CVolumeFilter::SetGains(PLONG LeftLevel, PLONG RightLevel, ULONG SampleWidth) {
  if (LeftLevel != nullptr) m_LeftGain.store(VolumeDbToLinear(*LeftLevel), std::memory_order_relaxed);
  if (RightLevel != nullptr) m_RightGain.store(VolumeDbToLinear(*RightLevel), std::memory_order_relaxed);
  if (IsScalableWidth(SampleWidth)) m_SampleWidth.store(SampleWidth, std::memory_order_relaxed);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CVolumeFilter::Get(PVOID Buffer, ULONG Size) {
  if (Size < 2 * sizeof(SHORT)) return STATUS_UNSUCCESSFUL;
  if (Buffer == nullptr) return STATUS_INVALID_PARAMETER;
  SHORT peak = 0;
  for (const auto& entry : m_PeakHistory) {
    const SHORT value = entry.load(std::memory_order_relaxed);
    if (value > peak) peak = value;
  }
  const SHORT slots[2] = {peak, peak};
  std::memcpy(Buffer, slots, sizeof(slots));
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CVolumeFilter::Reset() {
  for (auto& entry : m_PeakHistory) entry.store(0, std::memory_order_relaxed);
  return STATUS_SUCCESS;
}

// Returns the block's peak on the 16-bit scale.
template <int Bits>
LONG CVolumeFilter::ScaleBlock(PUCHAR Data, LONG Frames, float LeftGain, float RightGain) {
  LONG peak = 0;
  const float gains[2] = {LeftGain, RightGain};
  for (LONG i = 0; i < 2 * Frames; ++i) {
    const float gain = gains[i & 1];
    LONG out;
    if constexpr (Bits == 16) {
      auto* p = reinterpret_cast<SHORT*>(Data) + i;
      SHORT s;
      std::memcpy(&s, p, sizeof(s));
      const float y = static_cast<float>(s) * gain;
      out = y >= 32767.0f ? 32767 : y <= -32768.0f ? -32768 : RoundHalfAway(y);
      const SHORT w = static_cast<SHORT>(out);
      std::memcpy(p, &w, sizeof(w));
    } else if constexpr (Bits == 24) {
      UCHAR* p = Data + 3 * i;
      const float y = static_cast<float>(Load24(p)) * gain;
      out = y >= 8388607.0f ? 8388607 : y <= -8388608.0f ? -8388608 : RoundHalfAway(y);
      Store24(p, out);
    } else {
      auto* p = reinterpret_cast<LONG*>(Data) + i;
      LONG s;
      std::memcpy(&s, p, sizeof(s));
      const float y = static_cast<float>(s) * gain;
      // The negative limit stays symmetric with the positive one.
      out = y >= 2147483648.0f ? 2147483647 : y <= -2147483648.0f ? -2147483647 : static_cast<LONG>(y);
      std::memcpy(p, &out, sizeof(out));
    }
    const LONG magnitude = out < 0 ? -out : out;
    if (magnitude > peak) peak = magnitude;
  }
  if constexpr (Bits == 24) peak >>= 8;
  if constexpr (Bits == 32) peak >>= 16;
  return peak;
}

STDMETHODIMP_(NTSTATUS) CVolumeFilter::Process(PVOID Buffer, ULONG Frames) {
  const ULONG width = m_SampleWidth.load(std::memory_order_relaxed);
  if (!IsScalableWidth(width)) return STATUS_SUCCESS;
  LONG frames = static_cast<LONG>(Frames);
  if (Buffer == nullptr || frames < 0) frames = 0;
  const float left = m_LeftGain.load(std::memory_order_relaxed);
  const float right = m_RightGain.load(std::memory_order_relaxed);
  auto* data = static_cast<PUCHAR>(Buffer);
  LONG peak = width == 16 ? ScaleBlock<16>(data, frames, left, right)
              : width == 24 ? ScaleBlock<24>(data, frames, left, right)
                            : ScaleBlock<32>(data, frames, left, right);
  // The history holds SHORTs: a full-scale negative sample (32768) must read
  // as the loudest peak, not wrap to a negative entry the meter ignores.
  if (peak > 32767) peak = 32767;
  m_PeakHistory[m_HistoryIndex].store(static_cast<SHORT>(peak), std::memory_order_relaxed);
  m_HistoryIndex = (m_HistoryIndex + 1) % VOLUME_PEAK_HISTORY;
  return STATUS_SUCCESS;
}
