// CFxVoice render path: staging of client PCM, 16.16 stepping with linear
// interpolation per sample width, and the placement of the source channels
// on the engine's planes (L, R, Ls, Rs, C, LFE, Lb, Rb), folded down to the
// mix channel count when the output is narrower than the voice.
#include <cstring>

#include "driver/engine/fx_voice.h"
#include "driver/engine/graph_node.h"
#include "driver/engine/source_reverb_unit.h"
#include "driver/engine/wdm_driver_context.h"

namespace {

enum Plane : UCHAR { kL = 0, kR = 1, kLs = 2, kRs = 3, kC = 4, kLfe = 5, kLb = 6, kRb = 7 };

constexpr float kScale16 = 1.0f / 65536.0f;
// Back pair folded into the side pair when the output has no back planes.
constexpr float kFoldOwn = 0.424f;
constexpr float kFoldNear = 0.369304f;
constexpr float kFoldFar = 0.20776f;
// Centre and side planes folded into the front pair (narrow outputs).
constexpr float kFoldFront = 0.70710678f;

// Sample widths. Lerp = interpolate(x0, x1, f), Copy = the sample without
// interpolation, Half = the half-level value of an unplaced channel.
struct Width8 {
  using Sample = UCHAR;
  using Value = LONG;
  static Value Copy(Sample x) { return (static_cast<LONG>(x) - 128) * 256; }
  static Value Lerp(Sample x0, Sample x1, ULONG f) {
    const LONGLONG t = static_cast<LONGLONG>(f) * (static_cast<LONG>(x1) - 128) +
                       static_cast<LONGLONG>(0x10000 - f) * (static_cast<LONG>(x0) - 128);
    return static_cast<LONG>((t * 256) / 65536);  // truncating toward zero
  }
  static float Out(Value v) { return static_cast<float>(v); }
  static float Half(Value v) { return static_cast<float>(v >> 1); }
};

// 16-bit fixed layouts and mono: truncation toward zero.
struct Width16 {
  using Sample = SHORT;
  using Value = LONG;
  static Value Copy(Sample x) { return x; }
  static Value Lerp(Sample x0, Sample x1, ULONG f) {
    const LONGLONG t = static_cast<LONGLONG>(f) * x1 + static_cast<LONGLONG>(0x10000 - f) * x0;
    return static_cast<LONG>(t / 65536);
  }
  static float Out(Value v) { return static_cast<float>(v); }
  static float Half(Value v) { return static_cast<float>(v >> 1); }
};

// 16-bit mapped layouts: arithmetic shift (toward minus infinity); the half
// level is the interpolation shifted by 17.
struct Width16Mapped : Width16 {
  static Value Lerp(Sample x0, Sample x1, ULONG f) {
    const LONGLONG t = static_cast<LONGLONG>(f) * x1 + static_cast<LONGLONG>(0x10000 - f) * x0;
    return static_cast<LONG>(t >> 16);
  }
};

// 24- and 32-bit sources, staged as floats.
struct WidthFloat {
  using Sample = float;
  using Value = float;
  static Value Copy(Sample x) { return x; }
  static Value Lerp(Sample x0, Sample x1, ULONG f) {
    return (static_cast<float>(f) * x1 + static_cast<float>(0x10000 - f) * x0) * kScale16;
  }
  static float Out(Value v) { return v; }
  static float Half(Value v) { return v * 0.5f; }
};

}  // namespace

// ---- Channel map and placement ---------------------------------------------------------------

void CFxVoice::BuildChannelMap() {
  const ULONG channels = Format.Format.Channels;
  const ULONG mask = Format.Format.FormatTag == kWaveFormatExtensible ? Format.ChannelMask : 0;
  if (channels >= 6) return;
  if (mask == 0) {
    static const LONG kDefault[6][5] = {
        {0, 0, 0, 0, 0}, {kC}, {kL, kR}, {kL, kR, kC}, {kL, kR, kLs, kRs}, {kL, kR, kC, kLs, kRs}};
    // Three channels are front left, front right, centre, as the wave format orders them.
    for (ULONG j = 0; j < channels; ++j) ChannelMap[j] = kDefault[channels][j];
    return;
  }
  ULONG j = 0;
  for (ULONG bit = 0; bit < 18 && j < channels; ++bit) {
    if ((mask & (1u << bit)) == 0) continue;
    LONG plane;
    switch (1u << bit) {
      case 0x1: plane = kL; break;
      case 0x2: plane = kR; break;
      case 0x4: plane = kC; break;
      case 0x8: plane = kLfe; break;
      case 0x10: plane = kLs; break;
      case 0x20: plane = kRs; break;
      case 0x200: plane = kLs; break;
      case 0x400: plane = kRs; break;
      default: plane = -1; break;
    }
    ChannelMap[j++] = plane;
  }
}

// One route table walked per frame by the width's kernel stands in for a
// loop per layout and width: the same stores and sums, fewer kernels.
void CFxVoice::BuildRoutes(ULONG mixChannels) {
  struct Term {
    UCHAR source;
    UCHAR plane;
    UCHAR half;
  };
  // Where each source channel lands on the full eight-plane layout.
  Term terms[2 * kMaxChannels];
  ULONG termCount = 0;
  auto put = [&](ULONG source, ULONG plane, ULONG half) {
    terms[termCount++] = Term{static_cast<UCHAR>(source), static_cast<UCHAR>(plane), static_cast<UCHAR>(half)};
  };
  const ULONG channels = Format.Format.Channels;
  if (!StandardLayout) {
    for (ULONG j = 0; j < channels && j < kMapEntries; ++j) {
      const LONG plane = ChannelMap[j];
      if (plane >= 0 && plane < 8) {
        put(j, static_cast<ULONG>(plane), 0);
      } else {
        put(j, kLs, 1);
        put(j, kRs, 1);
      }
    }
  } else {
    switch (channels) {
      case 1: put(0, kL, 0); put(0, kR, 0); break;
      case 2: put(0, kL, 0); put(1, kR, 0); break;
      case 4: put(0, kL, 0); put(1, kR, 0); put(2, kLs, 0); put(3, kRs, 0); break;
      case 6: put(0, kL, 0); put(1, kR, 0); put(2, kC, 0); put(3, kLfe, 0); put(4, kLs, 0); put(5, kRs, 0); break;
      case 7:
        put(0, kL, 0); put(1, kR, 0); put(2, kC, 0); put(3, kLfe, 0); put(4, kLs, 0); put(5, kRs, 0);
        put(6, kLb, 0); put(6, kRb, 0);
        break;
      case 8:
        put(0, kL, 0); put(1, kR, 0); put(2, kC, 0); put(3, kLfe, 0); put(4, kLb, 0); put(5, kRb, 0);
        put(6, kLs, 0); put(7, kRs, 0);
        break;
      default: break;
    }
  }
  bool hasBack = false;
  for (ULONG t = 0; t < termCount; ++t) hasBack = hasBack || terms[t].plane == kLb || terms[t].plane == kRb;

  // The fold rows: each output plane as a weighted sum of the eight, in the
  // order the products are summed.
  struct RowTerm {
    UCHAR plane;
    float gain;
  };
  RowTerm rows[8][6];
  ULONG rowLength[8] = {};
  auto add = [&](ULONG out, ULONG plane, float gain) {
    rows[out][rowLength[out]++] = RowTerm{static_cast<UCHAR>(plane), gain};
  };
  ULONG outputs = mixChannels >= 8 ? 8 : mixChannels >= 6 ? 6 : mixChannels >= 4 ? 4 : 2;
  if (mixChannels == 1) outputs = 1;
  auto sideRow = [&](ULONG out, ULONG own, ULONG near, ULONG far, float scale) {
    if (hasBack) {
      add(out, own, kFoldOwn * scale);
      add(out, near, kFoldNear * scale);
      add(out, far, kFoldFar * scale);
    } else {
      add(out, own, scale);
    }
  };
  if (outputs == 8) {
    for (ULONG p = 0; p < 8; ++p) add(p, p, 1.0f);
  } else if (outputs == 6) {
    add(kL, kL, 1.0f);
    add(kR, kR, 1.0f);
    sideRow(kLs, kLs, kLb, kRb, 1.0f);
    sideRow(kRs, kRs, kRb, kLb, 1.0f);
    add(kC, kC, 1.0f);
    add(kLfe, kLfe, 1.0f);
  } else if (outputs == 4) {
    add(kL, kL, 1.0f);
    add(kL, kC, kFoldFront);
    add(kR, kR, 1.0f);
    add(kR, kC, kFoldFront);
    sideRow(kLs, kLs, kLb, kRb, 1.0f);
    sideRow(kRs, kRs, kRb, kLb, 1.0f);
  } else if (outputs == 2) {
    add(kL, kL, 1.0f);
    add(kL, kC, kFoldFront);
    sideRow(kL, kLs, kLb, kRb, kFoldFront);
    add(kR, kR, 1.0f);
    add(kR, kC, kFoldFront);
    sideRow(kR, kRs, kRb, kLb, kFoldFront);
  } else {
    add(0, kL, 1.0f);
  }

  RouteCount = 0;
  SilentPlanes = 0;
  for (ULONG out = 0; out < outputs; ++out) {
    bool first = true;
    for (ULONG r = 0; r < rowLength[out]; ++r) {
      for (ULONG t = 0; t < termCount; ++t) {
        if (terms[t].plane != rows[out][r].plane || RouteCount >= kMaxRoutes) continue;
        Route& route = Routes[RouteCount++];
        route.Source = terms[t].source;
        route.Plane = static_cast<UCHAR>(out);
        route.Half = terms[t].half;
        route.First = first ? 1 : 0;
        route.Unity = rows[out][r].gain == 1.0f ? 1 : 0;
        route.Gain = rows[out][r].gain;
        first = false;
      }
    }
    if (first) SilentPlanes |= 1u << out;
  }
}

// ---- Staging ---------------------------------------------------------------------------------------

void CFxVoice::UpdateStep() {
  const ULONG mix = MixRate();
  if (mix == 0) return;
  // The step keeps 12 fraction bits (the factor's low four are dropped). In
  // 64 bits: only a 3D voice's factor is clamped against its frequency, and
  // SetFrequency stores what a program asks for (the hook connection and the
  // stream's sampling-rate property pass it on unchecked), so from 1048576 Hz a
  // 32-bit product would wrap to a wrong pitch before the caps apply; the cap
  // itself grows with the client's rate, which no bound holds either.
  const ULONGLONG doppler = DopplerFactor.load(std::memory_order_relaxed) >> 4;
  const ULONGLONG frequency = Frequency.load(std::memory_order_relaxed);
  ULONGLONG step = (doppler * frequency / mix) << 4;
  const ULONGLONG cap = MaxVoiceRate();
  if ((step >> 4) * mix > cap * 4096) step = (cap * 4096 / mix) << 4;
  if (step > kMaxStep) step = kMaxStep;
  Step = static_cast<ULONG>(step);
}

ULONG CFxVoice::StageFor(ULONG frames) {
  if (frames > BlockFrames) frames = BlockFrames;
  const ULONG s = Step;
  const ULONG p = FracPosition;
  ULONGLONG need = ((static_cast<ULONGLONG>(s) * frames + p) >> 16) + 4;
  if (need > StagingFrames) {
    // Never more than the buffer holds, whatever the caller asks.
    if (s == 0 || StagingFrames < 5) return 0;
    frames = static_cast<ULONG>(((static_cast<ULONGLONG>(StagingFrames - 4) << 16) - p) / s);
    need = ((static_cast<ULONGLONG>(s) * frames + p) >> 16) + 4;
  }
  if (StagedFrames < need) {
    const ULONG channels = Format.Format.Channels;
    const ULONG bits = Format.Format.BitsPerSample;
    const ULONG unit = bits > 16 ? 4 : bits / 8;
    const ULONG count = static_cast<ULONG>(need) - StagedFrames;
    UCHAR* destination = StagingBuffer + static_cast<SIZE_T>(StagedFrames) * channels * unit;
    HostSource->Read(destination, count, 0);
    const SIZE_T samples = static_cast<SIZE_T>(count) * channels;
    if (bits == 24) {
      // Backwards, so no packed sample is overwritten before it is read.
      for (SIZE_T i = samples; i-- > 0;) {
        const UCHAR* b = destination + 3 * i;
        const LONG word = static_cast<LONG>(static_cast<ULONG>(b[0]) << 8 | static_cast<ULONG>(b[1]) << 16 |
                                            static_cast<ULONG>(b[2]) << 24);
        const float value = static_cast<float>(word) * kScale16;
        std::memcpy(destination + 4 * i, &value, 4);
      }
    } else if (bits == 32) {
      for (SIZE_T i = 0; i < samples; ++i) {
        LONG word;
        std::memcpy(&word, destination + 4 * i, 4);
        const float value = static_cast<float>(word) * kScale16;
        std::memcpy(destination + 4 * i, &value, 4);
      }
    }
    StagedFrames = static_cast<ULONG>(need);
  }
  return frames;
}

void CFxVoice::Consume(ULONG consumed) {
  if (consumed > StagedFrames) consumed = StagedFrames;
  const ULONG bits = Format.Format.BitsPerSample;
  const SIZE_T frameBytes = static_cast<SIZE_T>(Format.Format.Channels) * (bits > 16 ? 4 : bits / 8);
  StagedFrames -= consumed;
  if (consumed != 0 && StagedFrames != 0) {
    std::memmove(StagingBuffer, StagingBuffer + consumed * frameBytes, StagedFrames * frameBytes);
  }
}

template <class W, int C, class Store>
void CFxVoice::RunFrames(ULONG frames, Store&& store) {
  const ULONG channels = C > 0 ? static_cast<ULONG>(C) : Format.Format.Channels;
  const auto* x = reinterpret_cast<const typename W::Sample*>(StagingBuffer);
  typename W::Value v[kMaxChannels];
  const ULONG p = FracPosition;
  const ULONG s = Step;
  ULONG consumed;
  if (p != 0 || s != 0x10000) {
    ULONGLONG q = p;
    for (ULONG i = 0; i < frames; ++i) {
      const SIZE_T k = static_cast<SIZE_T>(q >> 16);
      const ULONG f = static_cast<ULONG>(q) & 0xFFFF;
      const auto* a = x + k * channels;
      const auto* b = a + channels;
      for (ULONG c = 0; c < channels; ++c) v[c] = W::Lerp(a[c], b[c], f);
      store(i, v);
      q += s;
    }
    FracPosition = static_cast<ULONG>(q) & 0xFFFF;
    consumed = static_cast<ULONG>(q >> 16);
  } else {
    for (ULONG i = 0; i < frames; ++i) {
      const auto* a = x + static_cast<SIZE_T>(i) * channels;
      for (ULONG c = 0; c < channels; ++c) v[c] = W::Copy(a[c]);
      store(i, v);
    }
    consumed = frames;
  }
  Consume(consumed);
}

template <class W>
void CFxVoice::RenderMonoT(float* out, ULONG frames) {
  RunFrames<W, 1>(frames, [out](ULONG i, const typename W::Value* v) { out[i] = W::Out(v[0]); });
}

template <class W>
void CFxVoice::RenderStereoT(float* mono, float* left, float* right, ULONG frames) {
  RunFrames<W, 2>(frames, [=](ULONG i, const typename W::Value* v) {
    const float l = W::Out(v[0]);
    const float r = W::Out(v[1]);
    left[i] = l;
    right[i] = r;
    mono[i] = (l + r) * 0.5f;
  });
}

template <class W>
void CFxVoice::RenderStereoToMono16T(SHORT* out, ULONG frames) {
  RunFrames<W, 2>(frames, [out](ULONG i, const typename W::Value* v) {
    out[i] = static_cast<SHORT>((v[0] + v[1]) / 2);  // halved toward zero
  });
}

ULONG CFxVoice::RenderStereoToMono16(SHORT* out, ULONG frames) {
  const ULONG bits = Format.Format.BitsPerSample;
  if (out == nullptr || StagingBuffer == nullptr || HostSource == nullptr || Format.Format.Channels != 2 ||
      (bits != 8 && bits != 16)) {
    return 0;
  }
  if (StepDirty.exchange(0, std::memory_order_acq_rel) != 0) UpdateStep();
  const ULONG n = StageFor(frames);
  if (bits == 8) {
    RenderStereoToMono16T<Width8>(out, n);
  } else {
    RenderStereoToMono16T<Width16>(out, n);
  }
  return n;
}

template <class W>
void CFxVoice::RenderRoutedT(float* const* planes, ULONG frames) {
  const Route* routes = Routes;
  const ULONG count = RouteCount;
  RunFrames<W, 0>(frames, [=](ULONG i, const typename W::Value* v) {
    for (ULONG r = 0; r < count; ++r) {
      const Route& route = routes[r];
      float value = route.Half ? W::Half(v[route.Source]) : W::Out(v[route.Source]);
      if (!route.Unity) value *= route.Gain;
      float* y = planes[route.Plane];
      // Later routes onto a plane add: mapped channels can share a plane, and
      // a store would drop the earlier channel.
      y[i] = route.First ? value : y[i] + value;
    }
  });
}

void CFxVoice::RenderRouted(float* const* planes, ULONG frames) {
  switch (Format.Format.BitsPerSample) {
    case 8: RenderRoutedT<Width8>(planes, frames); break;
    case 16:
      if (StandardLayout) {
        RenderRoutedT<Width16>(planes, frames);
      } else {
        RenderRoutedT<Width16Mapped>(planes, frames);
      }
      break;
    default: RenderRoutedT<WidthFloat>(planes, frames); break;
  }
}

// ---- Render entries ---------------------------------------------------------------------------------

NTSTATUS CFxVoice::Render(void* destination, ULONG frames) {
  FramesThisCall = frames;
  if (destination == nullptr || StagingBuffer == nullptr || HostSource == nullptr) return S_OK;
  if (StepDirty.exchange(0, std::memory_order_acq_rel) != 0) UpdateStep();
  const ULONG mix = MixFormat.Format.Channels;
  const ULONG bits = Format.Format.BitsPerSample;
  const ULONG n = StageFor(frames);
  if (mix == 1) {
    float* out = static_cast<float*>(destination);
    switch (bits) {
      case 8: RenderMonoT<Width8>(out, n); break;
      case 16: RenderMonoT<Width16>(out, n); break;
      default: RenderMonoT<WidthFloat>(out, n); break;
    }
    ZeroFloats(out, frames - n, n);
    if (GraphNode != nullptr) {
      if (SourceUnit != nullptr) SourceUnit->ApplySource();
      GraphNode->Render(out, out, frames);
    }
    return S_OK;
  }
  float* const* planes = static_cast<float* const*>(destination);
  RenderRouted(planes, n);
  for (ULONG p = 0; p < mix && p < 8; ++p) {
    if (SilentPlanes & (1u << p)) {
      ZeroFloats(planes[p], frames, 0);
    } else {
      ZeroFloats(planes[p], frames - n, n);
    }
  }
  if (GraphNode != nullptr && DownmixBuffer != nullptr) {
    if (SourceUnit != nullptr) SourceUnit->ApplySource();
    // The send takes a mono downmix; LFE never enters, the back pair only
    // where the planes exist.
    const ULONG m = frames > 128 ? 128 : frames;
    const float scale = mix >= 6 ? 0.25f : 0.5f;
    for (ULONG i = 0; i < m; ++i) {
      float sum = planes[kL][i] + planes[kR][i];
      if (mix >= 4) sum += planes[kLs][i] + planes[kRs][i];
      if (mix >= 6) sum += planes[kC][i];
      // A 7-channel voice carries its back centre on both back planes: counted once.
      if (mix >= 8) sum += Format.Format.Channels == 7 ? planes[kLb][i] : planes[kLb][i] + planes[kRb][i];
      DownmixBuffer[i] = sum * scale;
    }
    GraphNode->Render(DownmixBuffer, DownmixBuffer, m);
  }
  return S_OK;
}

NTSTATUS CFxVoice::RenderTriple(float* mono, float* left, float* right, ULONG frames) {
  FramesThisCall = frames;
  if (mono == nullptr || left == nullptr || right == nullptr || StagingBuffer == nullptr || HostSource == nullptr) {
    return S_OK;
  }
  if (StepDirty.exchange(0, std::memory_order_acq_rel) != 0) UpdateStep();
  const ULONG bits = Format.Format.BitsPerSample;
  const ULONG channels = Format.Format.Channels;
  const ULONG n = StageFor(frames);
  if (channels == 2 && StandardLayout) {
    switch (bits) {
      case 8: RenderStereoT<Width8>(mono, left, right, n); break;
      case 16: RenderStereoT<Width16>(mono, left, right, n); break;
      default: RenderStereoT<WidthFloat>(mono, left, right, n); break;
    }
  } else if (channels == 1) {
    switch (bits) {
      case 8: RenderMonoT<Width8>(mono, n); break;
      case 16: RenderMonoT<Width16>(mono, n); break;
      default: RenderMonoT<WidthFloat>(mono, n); break;
    }
    std::memcpy(left, mono, n * sizeof(float));
    std::memcpy(right, mono, n * sizeof(float));
  } else {
    // A wider voice on a two-channel consumer: folded down to the pair.
    float* pair[2] = {left, right};
    RenderRouted(pair, n);
    if (SilentPlanes & 1) ZeroFloats(left, n, 0);
    if (SilentPlanes & 2) ZeroFloats(right, n, 0);
    for (ULONG i = 0; i < n; ++i) mono[i] = (left[i] + right[i]) * 0.5f;
  }
  ZeroFloats(mono, frames - n, n);
  ZeroFloats(left, frames - n, n);
  ZeroFloats(right, frames - n, n);
  if (GraphNode != nullptr) {
    if (SourceUnit != nullptr) SourceUnit->ApplySource();
    GraphNode->Render(mono, mono, frames);
  }
  return S_OK;
}

void CFxVoice::ZeroFloats(float* buffer, ULONG count, ULONG start) {
  if (buffer == nullptr || count == 0) return;
  std::memset(buffer + start, 0, static_cast<SIZE_T>(count) * sizeof(float));
}

void CFxVoice::UnpackPairs(const ULONG* words, ULONG stride, float* first, float* second, ULONG count, ULONG start) {
  const ULONG step = stride / 2;
  for (ULONG i = 0; i < count; ++i) {
    const ULONG word = words[static_cast<SIZE_T>(i) * step];
    first[start + i] = static_cast<float>(static_cast<SHORT>(word & 0xFFFF));
    second[start + i] = static_cast<float>(static_cast<SHORT>(word >> 16));
  }
}
