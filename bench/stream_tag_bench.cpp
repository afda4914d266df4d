// The stream-tag embedder on the capture thread's 900-frame stereo blocks:
// music-like input (every block gets shaped) and silence (the early exit).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "sdk/core/stream_tag_embedder.h"

namespace {

constexpr int kFrames = 900;

std::vector<int16_t> Block(double level) {
  std::vector<int16_t> block(2 * kFrames);
  uint32_t state = 12345;
  for (int f = 0; f < kFrames; ++f) {
    state = state * 1664525u + 1013904223u;
    const double noise = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 2000;
    const double tone = 3000 * std::sin(2 * 3.14159265358979 * 440 * f / 48000.0);
    block[2 * f] = static_cast<int16_t>(level * (tone + noise));
    block[2 * f + 1] = static_cast<int16_t>(level * (noise - tone));
  }
  return block;
}

void Embed(benchmark::State& state, double level) {
  kvsdk::StreamTagEmbedder embedder;
  embedder.Initialise("KESTREL-07", 2, 16, 300, 0.05);
  const std::vector<int16_t> in = Block(level);
  std::vector<int16_t> out(in.size());
  for (auto _ : state) {
    embedder.Process(in.data(), out.data(), kFrames);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_StreamTagMusic(benchmark::State& state) { Embed(state, 1.0); }
void BM_StreamTagSilence(benchmark::State& state) { Embed(state, 0.0); }
BENCHMARK(BM_StreamTagMusic);
BENCHMARK(BM_StreamTagSilence);

}  // namespace
