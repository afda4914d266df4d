// The four effect modules of the voice and loudness subsystem, one engine
// block per iteration: capture spectral module (A, each function), loudness
// leveler (B), capture voice module (C) and bass enhancer (D, each stage),
// stereo at 48 kHz in blocks of 256 frames and, for the render modules, 5.1
// at 96 kHz in blocks of 512. Items are frames, so frames per second read
// against the sample rate give the real-time factor.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "driver/voice/modules/effect_module_factories.h"

namespace {

// Deterministic noise planes at -20 dBFS-ish.
std::vector<std::vector<float>> MakePlanes(int channels, int frames) {
  std::vector<std::vector<float>> planes(channels, std::vector<float>(frames));
  uint32_t state = 12345;
  for (auto& plane : planes) {
    for (float& v : plane) {
      state = state * 1664525u + 1013904223u;
      v = (static_cast<float>(state) / 4294967296.0f - 0.5f) * 6000.0f;
    }
  }
  return planes;
}

template <typename Module>
void RunBlocks(benchmark::State& state, Module* module, int channels, int block) {
  auto source = MakePlanes(channels, block);
  auto planes = source;
  std::vector<float*> p(channels);
  for (int c = 0; c < channels; ++c) p[c] = planes[c].data();
  for (auto _ : state) {
    for (int c = 0; c < channels; ++c) planes[c] = source[c];
    module->Process(p.data(), channels, p.data(), channels, block);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * block);
  module->Destroy();
}

// Arg: 0 clarity only, 1 suppression only, 2 both.
void BM_CaptureSpectralModule(benchmark::State& state) {
  CCaptureSpectralModule* m = nullptr;
  CreateCaptureSpectralModule(48000, 2, &m);
  if (m == nullptr) {
    state.SkipWithError("module not built");
    return;
  }
  const int mode = static_cast<int>(state.range(0));
  m->SetClarity(mode == 1 ? 0 : 5);
  m->SetSuppression(mode == 0 ? 0 : 20);
  RunBlocks(state, m, 2, 256);
}
BENCHMARK(BM_CaptureSpectralModule)->ArgName("mode")->DenseRange(0, 2);

void BM_CaptureVoiceModule(benchmark::State& state) {
  CCaptureVoiceModule* m = nullptr;
  CreateCaptureVoiceModule(48000, 2, &m);
  if (m == nullptr) {
    state.SkipWithError("module not built");
    return;
  }
  RunBlocks(state, m, 2, 256);
}
BENCHMARK(BM_CaptureVoiceModule);

// Args: rate, channels, block.
void BM_LoudnessLeveler(benchmark::State& state) {
  CLoudnessLeveler* m = nullptr;
  CreateLoudnessLeveler(static_cast<ULONG>(state.range(0)), static_cast<ULONG>(state.range(1)), &m);
  if (m == nullptr) {
    state.SkipWithError("module not built");
    return;
  }
  RunBlocks(state, m, static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
}
BENCHMARK(BM_LoudnessLeveler)->ArgNames({"rate", "ch", "block"})->Args({48000, 2, 256})->Args({96000, 6, 512});

// Args: stage, rate, channels, block.
void BM_BassEnhancer(benchmark::State& state) {
  CBassEnhancer* m = nullptr;
  CreateBassEnhancer(static_cast<ULONG>(state.range(1)), static_cast<ULONG>(state.range(2)), &m);
  if (m == nullptr) {
    state.SkipWithError("module not built");
    return;
  }
  m->SetStage(static_cast<LONG>(state.range(0)));
  m->SetFrequency(200);
  m->SetLevel(5);
  RunBlocks(state, m, static_cast<int>(state.range(2)), static_cast<int>(state.range(3)));
}
BENCHMARK(BM_BassEnhancer)
    ->ArgNames({"stage", "rate", "ch", "block"})
    ->Args({0, 48000, 2, 256})
    ->Args({1, 48000, 2, 256})
    ->Args({0, 96000, 6, 512})
    ->Args({1, 96000, 6, 512});

}  // namespace
