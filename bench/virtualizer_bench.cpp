// Cost of the render chain's virtualizers per 128-frame block: the FFT
// virtualizer with the designed room 1 set (every fourth call runs the
// 512-frame block, so the worst block is reported beside the average) and
// the delay-line headphone virtualizer on a 7.1 source.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "driver/effects/signal_kit.h"
#include "driver/effects/virtualizer/dolby_headphone_v2.h"
#include "driver/effects/virtualizer/fft_virtualizer.h"
#include "tools/coeffile/coefficient_file_writer.h"

namespace {

std::vector<std::vector<float>> NoisePlanes() {
  std::mt19937 gen(1);
  std::uniform_real_distribution<float> d(-8000.0f, 8000.0f);
  std::vector<std::vector<float>> planes(8, std::vector<float>(128));
  for (auto& p : planes) {
    for (float& v : p) v = d(gen);
  }
  return planes;
}

void BM_FftVirtualizerBlock(benchmark::State& state) {
  SignalKitInitialize();
  std::vector<std::vector<uint8_t>> records;
  for (const coeffile::FilterSet& s : coeffile::DesignFilterSets()) records.push_back(coeffile::EncodeFilterSet(s));
  UCHAR* table[13];
  for (int i = 0; i < 13; ++i) table[i] = records[static_cast<size_t>(i)].data();
  auto* fv = new CFftVirtualizer(table, nullptr);
  if (!fv->InitFft() || !fv->LoadFilterSets()) {
    state.SkipWithError("no filter sets");
    return;
  }
  auto planes = NoisePlanes();
  float* p[8];
  for (int c = 0; c < 8; ++c) p[c] = planes[static_cast<size_t>(c)].data();
  double worst = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    fv->Process(p, p, 128);
    worst = std::max(worst, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    benchmark::ClobberMemory();
  }
  state.counters["worst_block_us"] = worst;
  fv->FreeFft();
  delete fv;
}
BENCHMARK(BM_FftVirtualizerBlock);

void BM_DolbyHeadphoneV2Block(benchmark::State& state) {
  auto* hp = new CDolbyHeadphoneV2;
  hp->Init();
  hp->Set(48000, 7);
  auto planes = NoisePlanes();
  float* p[8];
  for (int c = 0; c < 8; ++c) p[c] = planes[static_cast<size_t>(c)].data();
  std::vector<float> l(128), r(128);
  float* out[2] = {l.data(), r.data()};
  double worst = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    hp->UpdateParams(p, out, 128);
    worst = std::max(worst, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    benchmark::ClobberMemory();
  }
  state.counters["worst_block_us"] = worst;
  delete hp;
}
BENCHMARK(BM_DolbyHeadphoneV2Block);

}  // namespace
