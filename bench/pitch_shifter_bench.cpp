// The key shift on the render chain's 128-frame blocks (8 planes, render
// set-up): the average block, and apart from it the blocks that run an
// overlap search (the bursts) and those that only copy and crossfade.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "driver/effects/pitch/pitch_shifter.h"

namespace {

constexpr ULONG kChannels = 8;
constexpr ULONG kFrames = 128;
constexpr size_t kSourceFrames = 48000;

// A second of a few tones per channel, read round and round.
struct Source {
  Source() : planes(kChannels, std::vector<float>(kSourceFrames)) {
    for (ULONG c = 0; c < kChannels; ++c) {
      for (size_t i = 0; i < kSourceFrames; ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        planes[c][i] = static_cast<float>(6000 * std::sin(2 * M_PI * (220 + 40 * c) * t) +
                                          2000 * std::sin(2 * M_PI * (1250 + 90 * c) * t));
      }
    }
  }
  // Copies the next block into `block` and points `p` at it.
  void Next(std::vector<std::vector<float>>& block, float** p) {
    for (ULONG c = 0; c < kChannels; ++c) {
      block[c].assign(planes[c].begin() + position, planes[c].begin() + position + kFrames);
      p[c] = block[c].data();
    }
    position += kFrames;
    if (position + kFrames > kSourceFrames) position = 0;
  }
  std::vector<std::vector<float>> planes;
  size_t position = 0;
};

struct Rig {
  explicit Rig(LONG shift) : shifter(nullptr), block(kChannels) {
    shifter.Init(kChannels, 140, 1);
    shifter.SetShift(shift);
    // Past the start-up of every shift.
    for (int i = 0; i < 750; ++i) Step();
  }
  ~Rig() { shifter.Free(); }
  void Step() {
    source.Next(block, planes);
    shifter.ProcessFloat(planes, kFrames);
  }
  CPitchShifter shifter;
  Source source;
  std::vector<std::vector<float>> block;
  float* planes[kChannels] = {};
};

void BM_PitchShifter_Block(benchmark::State& state) {
  Rig rig(static_cast<LONG>(state.range(0)));
  for (auto _ : state) {
    rig.Step();
    benchmark::DoNotOptimize(rig.planes[0][0]);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_PitchShifter_Block)->Arg(0)->Arg(-12)->Arg(-5)->Arg(1)->Arg(7)->Arg(12);

// Times only the blocks that run (withSearch 1) or do not run (0) an overlap search.
void TimeBlocks(benchmark::State& state, bool withSearch) {
  Rig rig(static_cast<LONG>(state.range(0)));
  for (auto _ : state) {
    for (;;) {
      const ULONG before = rig.shifter.SearchCount();
      const auto start = std::chrono::steady_clock::now();
      rig.Step();
      const auto stop = std::chrono::steady_clock::now();
      if ((rig.shifter.SearchCount() != before) == withSearch) {
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
        break;
      }
    }
  }
}
void BM_PitchShifter_SearchBlock(benchmark::State& state) { TimeBlocks(state, true); }
void BM_PitchShifter_PlainBlock(benchmark::State& state) { TimeBlocks(state, false); }
BENCHMARK(BM_PitchShifter_SearchBlock)->Arg(-12)->Arg(1)->Arg(12)->UseManualTime();
BENCHMARK(BM_PitchShifter_PlainBlock)->Arg(-12)->Arg(1)->Arg(12)->UseManualTime();

}  // namespace
