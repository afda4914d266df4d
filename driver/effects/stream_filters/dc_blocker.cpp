// CDcBlocker: first-order DC-blocking high-pass per channel, rounding and
// clipping per sample width.
#include "driver/effects/stream_filters/dc_blocker.h"

#include <cstring>

namespace {

inline LONG RoundHalfAway(float y) { return y >= 0.0f ? static_cast<LONG>(y + 0.5f) : static_cast<LONG>(y - 0.5f); }

inline bool IsFilterableWidth(ULONG width) { return width == 16 || width == 24 || width == 32; }

}  // namespace

CDcBlocker::CDcBlocker(PUNKNOWN OuterUnknown)
    : CStreamFilter(OuterUnknown), m_Format{}, m_SampleWidth(0), m_State{}, m_ResetPending(0) {}

NTSTATUS CDcBlocker::Create(IParameterBlock** Out, PUNKNOWN OuterUnknown) {
  if (Out == nullptr) return STATUS_INVALID_PARAMETER;
  *Out = nullptr;
  auto* filter = new (NonPagedPool, DC_BLOCKER_POOL_TAG) CDcBlocker(OuterUnknown);
  if (filter == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  return QueryNewFilter(filter, Out);
}

STDMETHODIMP_(NTSTATUS) CDcBlocker::Set(PVOID Buffer, ULONG Size) {
  if (Size != sizeof(PCMWAVEFORMAT)) return STATUS_UNSUCCESSFUL;
  if (Buffer == nullptr) return STATUS_INVALID_PARAMETER;
  std::memcpy(&m_Format, Buffer, sizeof(m_Format));
  const ULONG width = m_Format.wBitsPerSample;
  m_SampleWidth.store(width, std::memory_order_relaxed);
  Reset();
  return IsFilterableWidth(width) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

STDMETHODIMP_(NTSTATUS) CDcBlocker::Reset() {
  m_ResetPending.store(1, std::memory_order_release);
  return STATUS_SUCCESS;
}

template <int Bits>
void CDcBlocker::FilterBlock(PUCHAR Data, LONG Frames) {
  for (LONG frame = 0; frame < Frames; ++frame) {
    for (int channel = 0; channel < 2; ++channel) {
      const LONG index = 2 * frame + channel;
      LONG sample;
      if constexpr (Bits == 16) {
        SHORT s;
        std::memcpy(&s, Data + 2 * index, sizeof(s));
        sample = s;
      } else if constexpr (Bits == 24) {
        const UCHAR* p = Data + 3 * index;
        sample = static_cast<LONG>(static_cast<ULONG>(p[0]) << 8 | static_cast<ULONG>(p[1]) << 16 |
                                   static_cast<ULONG>(p[2]) << 24) >> 8;
      } else {
        std::memcpy(&sample, Data + 4 * index, sizeof(sample));
      }
      const float x = static_cast<float>(sample);
      const float y = (x - m_State[channel]) * DC_BLOCKER_GAIN + m_State[2 + channel] * DC_BLOCKER_POLE;
      m_State[channel] = x;
      m_State[2 + channel] = y;
      if constexpr (Bits == 16) {
        const LONG out = y >= 32767.0f ? 32767 : y <= -32768.0f ? -32768 : RoundHalfAway(y);
        const SHORT w = static_cast<SHORT>(out);
        std::memcpy(Data + 2 * index, &w, sizeof(w));
      } else if constexpr (Bits == 24) {
        const LONG out = y >= 8388607.0f ? 8388607 : y <= -8388608.0f ? -8388608 : RoundHalfAway(y);
        UCHAR* p = Data + 3 * index;
        p[0] = static_cast<UCHAR>(out);
        p[1] = static_cast<UCHAR>(out >> 8);
        p[2] = static_cast<UCHAR>(out >> 16);
      } else {
        const LONG out = y >= 2147483648.0f ? 2147483647 : y <= -2147483648.0f ? -2147483647 : RoundHalfAway(y);
        std::memcpy(Data + 4 * index, &out, sizeof(out));
      }
    }
  }
}

STDMETHODIMP_(NTSTATUS) CDcBlocker::Process(PVOID Buffer, ULONG Frames) {
  if (m_ResetPending.exchange(0, std::memory_order_acquire) != 0) {
    for (float& s : m_State) s = 0.0f;
  }
  const LONG frames = static_cast<LONG>(Frames);
  if (Buffer == nullptr || frames <= 0) return STATUS_SUCCESS;
  auto* data = static_cast<PUCHAR>(Buffer);
  switch (m_SampleWidth.load(std::memory_order_relaxed)) {
    case 16: FilterBlock<16>(data, frames); break;
    case 24: FilterBlock<24>(data, frames); break;
    case 32: FilterBlock<32>(data, frames); break;
    default: break;  // a width the filter does not know passes untouched
  }
  return STATUS_SUCCESS;
}
