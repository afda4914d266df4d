// Shared pieces of the SFX tests: formats, a runner that feeds a node in
// calls of a chosen length, and the virtualizer written out as direct
// time-domain convolution from its description (head responses on the
// inputs, the room tail on the mid inputs one filter length late).
#pragma once
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "driver/effects/sfx/sfx_filter_tables.h"
#include "driver/effects/sfx/sfx_node.h"
#include "tests/support/signal_generators.h"

namespace sfxtest {

using FloatPlanes = std::vector<std::vector<float>>;
using ktest::Signal;

inline SfxFormat Format(USHORT channels, ULONG rate = 48000) {
  SfxFormat f{};
  f.Format.FormatTag = kWaveFormatExtensible;
  f.Format.Channels = channels;
  f.Format.SamplesPerSec = rate;
  f.Format.BitsPerSample = 16;
  f.Format.BlockAlign = static_cast<USHORT>(channels * 2);
  f.Format.AvgBytesPerSec = rate * f.Format.BlockAlign;
  f.Format.ExtraSize = 22;
  f.ChannelMask = channels == 6 ? 0x3F : 0x3;
  return f;
}

inline FloatPlanes Noise(int channels, size_t frames, unsigned seed, float level = 1000.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-level, level);
  FloatPlanes p(channels, std::vector<float>(frames));
  for (auto& plane : p)
    for (float& v : plane) v = u(rng);
  return p;
}

// Runs `process(planes, frames)` in place on copies of `in`, `chunk` frames
// per call; returns the first `outputs` planes.
template <typename Process>
FloatPlanes RunInChunks(const FloatPlanes& in, size_t chunk, int outputs, Process process) {
  FloatPlanes work = in;
  const size_t frames = in[0].size();
  for (size_t at = 0; at < frames; at += chunk) {
    const size_t n = std::min(chunk, frames - at);
    std::vector<float*> ptrs;
    for (auto& plane : work) ptrs.push_back(plane.data() + at);
    process(ptrs.data(), static_cast<ULONG>(n));
  }
  work.resize(outputs);
  return work;
}

// y += gain * (x * h) delayed by `delay`, over y's length.
inline void AddConvolution(Signal& y, const std::vector<float>& x, const float* h, int taps, double gain, long delay) {
  const long frames = static_cast<long>(y.size());
  for (long n = 0; n < static_cast<long>(x.size()); ++n) {
    if (x[n] == 0.0f) continue;
    const double a = gain * x[n];
    for (int k = 0; k < taps; ++k) {
      const long at = n + k + delay;
      if (at >= frames) break;
      y[at] += a * h[k];
    }
  }
}

// The virtualizer's output for stereo (L, R) or 5.1 (FL, FR, FC, LFE, SL,
// SR) input, as the direct convolutions its description gives, `delay`
// frames late. Returns {left, right}.
inline std::vector<Signal> ReferenceVirtualizer(const FloatPlanes& in, int family, int variant, long delay,
                                                size_t frames) {
  const float* h[5] = {};
  if (!SfxShortFilters(family, variant, h)) return {};
  const float* tail[2] = {SfxRoomTails[family][0], SfxRoomTails[family][1]};
  std::vector<float> mean(kSfxShortTaps);
  for (int k = 0; k < kSfxShortTaps; ++k) mean[k] = (h[0][k] + h[1][k]) / 2;
  std::vector<Signal> out(2, Signal(frames, 0.0));
  std::vector<float> mid(in[0].size(), 0.0f);
  if (in.size() == 2) {
    const double k = 2.0;
    for (int side = 0; side < 2; ++side) {
      AddConvolution(out[side], in[0], h[side == 0 ? 0 : 1], kSfxShortTaps, k, delay);
      AddConvolution(out[side], in[1], h[side == 0 ? 1 : 0], kSfxShortTaps, k, delay);
    }
    for (size_t n = 0; n < mid.size(); ++n) mid[n] = in[0][n] + in[1][n];
    for (int side = 0; side < 2; ++side) AddConvolution(out[side], mid, tail[side], kSfxLongTaps, k, delay + 1024);
  } else {
    const double k = 1.414f;
    for (int side = 0; side < 2; ++side) {
      const bool left = side == 0;
      AddConvolution(out[side], in[0], h[left ? 0 : 1], kSfxShortTaps, k, delay);
      AddConvolution(out[side], in[1], h[left ? 1 : 0], kSfxShortTaps, k, delay);
      AddConvolution(out[side], in[2], h[2], kSfxShortTaps, k, delay);
      AddConvolution(out[side], in[3], mean.data(), kSfxShortTaps, k, delay);
      AddConvolution(out[side], in[4], h[left ? 3 : 4], kSfxShortTaps, k, delay);
      AddConvolution(out[side], in[5], h[left ? 4 : 3], kSfxShortTaps, k, delay);
    }
    for (size_t n = 0; n < mid.size(); ++n) {
      for (int c = 0; c < 6; ++c) mid[n] += in[c][n];
    }
    for (int side = 0; side < 2; ++side) AddConvolution(out[side], mid, tail[side], kSfxLongTaps, k, delay + 1024);
  }
  return out;
}

// Largest |a - b| over the signal, relative to the largest |b|.
inline double RelativeError(const std::vector<float>& a, const Signal& b) {
  double err = 0.0, peak = 0.0;
  for (size_t n = 0; n < b.size(); ++n) {
    err = std::max(err, std::fabs(a[n] - b[n]));
    peak = std::max(peak, std::fabs(b[n]));
  }
  return peak > 0.0 ? err / peak : err;
}

}  // namespace sfxtest
