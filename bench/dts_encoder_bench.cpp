// Encoding one minute of 48 kHz 5.1 through the DTS-format encoder core, and
// ffmpeg's own DTS encoder on the same input in the same run for comparison.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "driver/effects/dts/dts_encoder_core.h"

namespace {

void BM_DtsCoreOneMinute(benchmark::State& state) {
  auto* memory = static_cast<unsigned char*>(::operator new(kDtsCoreBytes));
  std::fill(memory, memory + kDtsCoreBytes, 0);
  auto* core = new (memory) CDtsEncoderCore();
  core->Create(16);
  const int frames = 48000 * 60 / 512;
  for (auto _ : state) {
    for (int f = 0; f < frames; ++f) {
      for (int p = 0; p < kDtsPlanes; ++p) {
        for (ULONG n = 0; n < kDtsFrameSamples; ++n) {
          core->input[p][n] = static_cast<int32_t>(2000000 * std::sin(0.05 * (p + 1) * (f * 512.0 + n)));
        }
      }
      benchmark::DoNotOptimize(core->EncodeFrame());
    }
  }
  ::operator delete(memory);
}
BENCHMARK(BM_DtsCoreOneMinute)->Unit(benchmark::kMillisecond)->Iterations(1);

// ffmpeg's dca encoder (experimental) on one minute of the same kind of input.
void BM_FfmpegDcaOneMinute(benchmark::State& state) {
  for (auto _ : state) {
    const int rc = std::system(
        "ffmpeg -nostdin -v error -y -f lavfi -i 'sine=f=1000:d=60:r=48000' -filter_complex "
        "'[0]asplit=6[a][b][c][d][e][f];[a][b][c][d][e][f]join=inputs=6:channel_layout=5.1' "
        "-c:a dca -strict -2 -b:a 768k -f dts /dev/null > /dev/null 2>&1");
    if (rc != 0) state.SkipWithError("ffmpeg's dca encoder did not run");
  }
}
BENCHMARK(BM_FfmpegDcaOneMinute)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
