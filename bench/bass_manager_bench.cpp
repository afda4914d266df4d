// Bass management on the render chain's 128-frame blocks: the crossover
// alone, and the whole stage for the layouts the render stream builds, with
// and without speaker compensation (moved speakers: the re-panning path).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "driver/effects/bass/bass_manager.h"
#include "driver/effects/bass/crossover_filter.h"
#include "driver/engine/engine_settings.h"

namespace {

constexpr ULONG kFrames = 128;

std::vector<float> Tone(int seed) {
  std::vector<float> x(kFrames);
  for (ULONG i = 0; i < kFrames; ++i) {
    x[i] = static_cast<float>(5000 * std::sin(0.013 * (i + 1) * (seed + 1)) + 1500 * std::sin(0.41 * i + seed));
  }
  return x;
}

void BM_CrossoverFilter(benchmark::State& state) {
  CCrossoverFilter filter;
  filter.Init(100, 48000);
  const std::vector<float> in = Tone(0);
  std::vector<float> high(kFrames), low(kFrames);
  for (auto _ : state) {
    filter.Process(in.data(), high.data(), low.data(), kFrames);
    benchmark::DoNotOptimize(low[0]);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_CrossoverFilter);

// Args: speakers, LFE, compensation with moved speakers.
void BM_BassManager_Block(benchmark::State& state) {
  const ULONG speakers = static_cast<ULONG>(state.range(0));
  const LONG lfe = static_cast<LONG>(state.range(1));
  const bool moved = state.range(2) != 0;
  CEngineSettings settings(nullptr);
  StoreWord(settings.BassEnable, 1);
  if (moved) {
    StoreWord(settings.SpeakerCompensation, 1);
    const float angles[7] = {-40, 25, -100, 120, 5, -140, 150};
    for (ULONG i = 0; i < speakers; ++i) {
      const float a = angles[i] * 3.1415927f / 180;
      const float d = 2.0f + 0.3f * static_cast<float>(i);
      StoreWord(settings.SpeakerPosX[i], d * std::sin(a));
      StoreWord(settings.SpeakerPosY[i], d * std::cos(a));
    }
    StoreWord(settings.SpeakerPosX[7], 2.5f);
    settings.MarkBassDirty(kBassDirtyPositions);
  }
  CBassManager manager(&settings, speakers, lfe, 100.0f, 48000.0f, 0, 0, 1);
  if (manager.Init() != 1) {
    state.SkipWithError("Init failed");
    return;
  }
  std::vector<std::vector<float>> source, block(8);
  for (int c = 0; c < 8; ++c) source.push_back(Tone(c));
  float* planes[8];
  for (auto _ : state) {
    for (int c = 0; c < 8; ++c) {
      block[c] = source[c];
      planes[c] = block[c].data();
    }
    manager.Process(planes, kFrames);
    benchmark::DoNotOptimize(planes[0][0]);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  manager.Free();
}
BENCHMARK(BM_BassManager_Block)
    ->Args({2, 0, 0})
    ->Args({5, 1, 0})
    ->Args({7, 1, 0})
    ->Args({5, 1, 1})
    ->Args({7, 1, 1})
    ->Args({4, 0, 1});

}  // namespace
