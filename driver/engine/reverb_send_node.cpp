// CFxSendNode: the direct and room one-pole filters, the orientation pan and
// the gain ramps of a reverb send.
#include "driver/engine/reverb_send_node.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {

struct FilterSnapshot {
  ULONG mode;
  float k;
  float g;
};

FilterSnapshot Snapshot(const OnePoleFilter* f) {
  return {f->Mode.load(std::memory_order_acquire), f->Coefficient.load(std::memory_order_relaxed),
          f->Gain.load(std::memory_order_relaxed)};
}

// One channel of the filter (stride 1 or 2 in the output and input).
inline void RunFilter(const FilterSnapshot& s, float& memory, float* out, ULONG outStride, const float* in,
                      ULONG inStride, ULONG n, float offset) {
  switch (s.mode) {
    case kFilterPass:
      for (ULONG i = 0; i < n; ++i) out[i * outStride] = in[i * inStride] + offset;
      break;
    case kFilterSilence:
      for (ULONG i = 0; i < n; ++i) out[i * outStride] = 0.0f;
      break;
    case kFilterGain:
      for (ULONG i = 0; i < n; ++i) out[i * outStride] = s.g * (in[i * inStride] + offset);
      break;
    default: {
      float y = memory;
      for (ULONG i = 0; i < n; ++i) {
        y = s.k * y + s.g * (in[i * inStride] + offset);
        out[i * outStride] = y;
      }
      memory = y;
      break;
    }
  }
}

void StoreDesign(OnePoleFilter* f, const OnePoleDesignResult& d) {
  f->Coefficient.store(d.Coefficient, std::memory_order_relaxed);
  f->Gain.store(d.Gain, std::memory_order_relaxed);
  f->Mode.store(d.Mode, std::memory_order_release);
}

}  // namespace

OnePoleDesignResult OnePoleDesign(LONG level, LONG h, FLOAT frequency, ULONG rate) {
  if (level < -9999) return {kFilterSilence, 0.0f, 0.0f};
  // A boost is not something a one-pole low-pass can give: HF gains above 0 mB count as 0.
  if (h > 0) h = 0;
  const float levelGain = static_cast<float>(std::pow(10.0, level / 2000.0));
  if (h == 0) {
    if (level == 0) return {kFilterPass, 0.0f, 1.0f};
    return {kFilterGain, 0.0f, levelGain};
  }
  // A rate of 0 would divide by zero, and a frequency that is not positive
  // and finite would give no usable pole: the defaults stand in.
  if (rate == 0 || !(frequency > 0.0f) || !std::isfinite(frequency)) frequency = 5000.0f;
  if (rate == 0) rate = 44100;
  const float w = 2.0f * 3.1415927f * frequency / static_cast<float>(rate);
  const float c = std::cos(w);
  const LONG hp = h < -9999 ? h + 10 : h;
  // q is the power ratio at the reference (10^(h / 1000)): the filter's
  // amplitude there is then 10^(h / 2000), the attenuation asked for.
  const float q = hp < -9999 ? 0.0f : static_cast<float>(std::pow(10.0, hp / 1000.0));
  const float t = 1.0f - c * q;
  float r = (1.0f - c) * 2.0f * q - (1.0f - c * c) * q * q;
  if (r < 0.0f) r = 0.0f;  // rounding can take it just below 0: a NaN root
  const float s = std::sqrt(r);
  const float k = (t - s) / (1.0f - q);
  return {kFilterLowPass, k, (1.0f - k) * levelGain};
}

CFxSendNode* CFxSendNode::Create() { return new CFxSendNode(); }

ULONG CFxSendNode::Configure(ULONG rate, ULONG frames, ULONG channelMode) {
  m_Direct = m_Room = nullptr;
  m_Pan = nullptr;
  if (!CFxGraphNode::Configure(rate, frames, channelMode)) return 0;
  // Parameter area: direct filter, room filter, then the four pan gains.
  auto* base = reinterpret_cast<UCHAR*>(m_Param);
  constexpr size_t step = (sizeof(OnePoleFilter) + alignof(OnePoleFilter) - 1) & ~(alignof(OnePoleFilter) - 1);
  static_assert(2 * step + 4 * sizeof(float) <= 72, "parameter area holds the filters and the pan gains");
  m_Direct = new (base) OnePoleFilter{};
  m_Room = new (base + step) OnePoleFilter{};
  m_Pan = reinterpret_cast<float*>(base + 2 * step);
  StoreDesign(m_Direct, {kFilterPass, 0.0f, 1.0f});
  StoreDesign(m_Room, {kFilterPass, 0.0f, 1.0f});
  return 1;
}

ULONG CFxSendNode::RenderMono(float* directOut, const float* source, ULONG n) {
  if (m_Direct == nullptr || source == nullptr) return 0;
  if (n > m_FormatB) n = m_FormatB;
  RunFilter(Snapshot(m_Room), m_Room->Memory[0], m_Send, 1, source, 1, n, 1e-12f);
  if (directOut != nullptr) RunFilter(Snapshot(m_Direct), m_Direct->Memory[0], directOut, 1, source, 1, n, 1e-12f);
  return 1;
}

ULONG CFxSendNode::RenderStereo(float* directOut, const float* source, ULONG n) {
  if (m_Direct == nullptr || source == nullptr) return 0;
  if (n > m_FormatB) n = m_FormatB;
  // The room send takes the mid signal; the scratch is the send buffer itself.
  for (ULONG i = 0; i < n; ++i) {
    m_Send[i] = ((source[2 * i] + 1e-12f) + (source[2 * i + 1] + 1e-12f)) * 0.5f;
  }
  RunFilter(Snapshot(m_Room), m_Room->Memory[0], m_Send, 1, m_Send, 1, n, 0.0f);
  if (directOut != nullptr) {
    const FilterSnapshot d = Snapshot(m_Direct);
    RunFilter(d, m_Direct->Memory[0], directOut, 2, source, 2, n, 1e-12f);
    RunFilter(d, m_Direct->Memory[1], directOut + 1, 2, source + 1, 2, n, 1e-12f);
  }
  return 1;
}

ULONG CFxSendNode::PanTwo() {
  if (m_Pan == nullptr) return 0;
  const float x = -m_Orientation[0].load(std::memory_order_relaxed);
  const float g = m_SendGain.load(std::memory_order_relaxed);
  const float a = static_cast<float>(m_WeightA.load(std::memory_order_relaxed));
  const float b = static_cast<float>(m_WeightB.load(std::memory_order_relaxed));
  m_Pan[0] = (x + 1.0f) * g * a / 65535.0f;
  m_Pan[1] = (1.0f - x) * g * b / 65535.0f;
  return 1;
}

ULONG CFxSendNode::PanFour() {
  if (m_Pan == nullptr) return 0;
  const float s = 0.707f;
  const float x = m_Orientation[0].load(std::memory_order_relaxed);
  const float z = m_Orientation[2].load(std::memory_order_relaxed);
  const float g = m_SendGain.load(std::memory_order_relaxed);
  m_Pan[0] = (-s * x + s * z + 1.0f) * g * 0.333f;
  m_Pan[1] = (s * x + s * z + 1.0f) * g * 0.333f;
  m_Pan[2] = (-s * x - s * z + 1.0f) * g * 0.333f;
  m_Pan[3] = (s * x - s * z + 1.0f) * g * 0.333f;
  return 1;
}

ULONG CFxSendNode::MixRamp(ULONG kind, float* out, const float* src, ULONG index, ULONG n, ULONG add) {
  if (m_Pan == nullptr || out == nullptr || src == nullptr || index > 3 || n == 0) return 0;
  const float b = m_Pan[index];
  const float fn = static_cast<float>(n);
  for (ULONG i = 0; i < n; ++i) {
    float v;
    if (kind == 1) {
      v = static_cast<float>(n - i) * b * src[i] / fn;
    } else if (kind == 2) {
      v = static_cast<float>(i) * b * src[i] / fn;
    } else {
      v = b * src[i];
    }
    out[i] = add ? out[i] + v : v;
  }
  return 1;
}

ULONG CFxSendNode::SetDirectFilter(LONG hfMillibels, FLOAT frequency) {
  if (m_Direct == nullptr) return 0;
  StoreDesign(m_Direct, OnePoleDesign(0, hfMillibels, frequency, m_FormatA));
  return 1;
}

ULONG CFxSendNode::SetRoomFilter(LONG hfMillibels, FLOAT frequency) {
  if (m_Room == nullptr) return 0;
  StoreDesign(m_Room, OnePoleDesign(0, hfMillibels, frequency, m_FormatA));
  return 1;
}
