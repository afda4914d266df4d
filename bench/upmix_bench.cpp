// Cost of the two upmixers per 128-frame block at 48000 Hz on stereo noise.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "driver/effects/upmix/filter_bank_upmixer.h"
#include "driver/effects/upmix/matrix_decoder.h"

namespace {

std::vector<std::vector<float>> Planes() {
  std::vector<std::vector<float>> p(8, std::vector<float>(128));
  unsigned s = 1;
  for (auto& plane : p)
    for (float& v : plane) v = static_cast<float>((s = s * 1103515245u + 12345u) >> 16 & 0x7FFF) - 16384.0f;
  return p;
}

void BM_MatrixDecoder(benchmark::State& state) {
  CMatrixDecoder d(nullptr);
  d.Init(7, 0, 48000);
  d.SetEnable(1);
  d.SetMode(3);
  auto planes = Planes();
  float* p[8];
  for (int c = 0; c < 8; ++c) p[c] = planes[c].data();
  for (auto _ : state) {
    d.Process(p, p, 128, 0);
    benchmark::DoNotOptimize(planes[4][0]);
  }
}
BENCHMARK(BM_MatrixDecoder);

void BM_FilterBankUpmixer(benchmark::State& state) {
  CFilterBankUpmixer f(nullptr, 7, 48000);
  f.SetMode(1);
  f.SetPreset(7);
  auto planes = Planes();
  float* p[8];
  for (int c = 0; c < 8; ++c) p[c] = planes[c].data();
  for (auto _ : state) {
    f.Process(p, p, 128);
    benchmark::DoNotOptimize(planes[4][0]);
  }
}
BENCHMARK(BM_FilterBankUpmixer);

}  // namespace
