// Cost of the 3D headphone and speaker virtualizers per 128-frame render call
// on 8-plane noise: the average, and the worst call (every fourth call runs
// the whole 512-frame block) as the counter "worst_us".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "driver/effects/virtualizer3d/3d_headphone_virtualizer.h"
#include "driver/effects/virtualizer3d/3d_speaker_virtualizer.h"

namespace {

std::vector<std::vector<float>> Planes() {
  std::vector<std::vector<float>> p(8, std::vector<float>(128));
  unsigned s = 1;
  for (auto& plane : p)
    for (float& v : plane) v = static_cast<float>((s = s * 1103515245u + 12345u) >> 16 & 0x7FFF) - 16384.0f;
  return p;
}

template <typename Object>
void Run(benchmark::State& state) {
  Object* object = Object::Create(nullptr);
  if (object == nullptr) {
    state.SkipWithError("creation failed");
    return;
  }
  auto source = Planes();
  auto planes = source;
  float* p[8];
  for (int c = 0; c < 8; ++c) p[c] = planes[c].data();
  double worst = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    planes = source;
    for (int c = 0; c < 8; ++c) p[c] = planes[c].data();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    object->Process(p, p, 128);
    const auto stop = std::chrono::steady_clock::now();
    worst = std::max(worst, std::chrono::duration<double, std::micro>(stop - start).count());
    benchmark::DoNotOptimize(planes[0][0]);
  }
  state.counters["worst_us"] = worst;
  Object::Destroy(object);
}

void BM_Headphone3D(benchmark::State& state) { Run<C3DHeadphoneVirtualizer>(state); }
void BM_Speaker3D(benchmark::State& state) { Run<C3DSpeakerVirtualizer>(state); }
BENCHMARK(BM_Headphone3D);
BENCHMARK(BM_Speaker3D);

}  // namespace
