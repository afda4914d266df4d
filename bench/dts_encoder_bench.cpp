// Encoding one minute of 48 kHz 5.1 through the DTS-format encoder core, and
// ffmpeg's own DTS encoder (dca, at the core's 1.5 Mbit/s) on the same 16-bit
// PCM in the same run for comparison.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "driver/effects/dts/dts_encoder_core.h"

namespace {

constexpr int kFrames = 48000 * 60 / 512;

// One minute of interleaved 16-bit 5.1 (L, R, C, LFE, Ls, Rs): a tone per
// channel over seeded noise, the same for both encoders.
const std::vector<int16_t>& OneMinute() {
  static const std::vector<int16_t> pcm = [] {
    std::vector<int16_t> samples(static_cast<size_t>(kFrames) * 512 * 6);
    const double hz[6] = {440, 660, 880, 50, 1320, 1760};
    uint32_t seed = 1;
    for (size_t n = 0; n < samples.size() / 6; ++n) {
      for (int c = 0; c < 6; ++c) {
        seed = seed * 1103515245u + 12345u;
        const double noise = ((seed >> 8) & 0xFFFF) / 65536.0 - 0.5;
        samples[n * 6 + c] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * hz[c] * n / 48000.0) + 1000 * noise);
      }
    }
    return samples;
  }();
  return pcm;
}

void BM_DtsCoreOneMinute(benchmark::State& state) {
  const std::vector<int16_t>& pcm = OneMinute();
  auto* memory = static_cast<unsigned char*>(::operator new(kDtsCoreBytes));
  std::fill(memory, memory + kDtsCoreBytes, 0);
  auto* core = new (memory) CDtsEncoderCore();
  core->Create(16);
  static const int kInputOfPlane[kDtsPlanes] = {2, 0, 1, 4, 5, 3};  // the stream's reordering
  for (auto _ : state) {
    for (int f = 0; f < kFrames; ++f) {
      const int16_t* frame = pcm.data() + static_cast<size_t>(f) * 512 * 6;
      for (int p = 0; p < kDtsPlanes; ++p) {
        for (ULONG n = 0; n < kDtsFrameSamples; ++n) core->input[p][n] = frame[n * 6 + kInputOfPlane[p]] * 256;
      }
      benchmark::DoNotOptimize(core->EncodeFrame());
    }
  }
  state.counters["realtime_x"] = benchmark::Counter(60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  ::operator delete(memory);
}
BENCHMARK(BM_DtsCoreOneMinute)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// ffmpeg's dca encoder (experimental) on the same PCM, read from a temporary
// raw file; the time includes starting the program.
void BM_FfmpegDcaOneMinute(benchmark::State& state) {
  const std::vector<int16_t>& pcm = OneMinute();
  char path[] = "/tmp/kestrel-dts-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("no temporary file");
    return;
  }
  const size_t bytes = pcm.size() * sizeof(int16_t);
  const bool written = write(fd, pcm.data(), bytes) == static_cast<ssize_t>(bytes);
  close(fd);
  const std::string command = std::string("ffmpeg -nostdin -v error -y -f s16le -ar 48000 -ac 6 -channel_layout 5.1 -i ") +
                              path + " -c:a dca -strict -2 -b:a 1509k -f dts /dev/null > /dev/null 2>&1";
  for (auto _ : state) {
    if (!written || std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg's dca encoder did not run");
  }
  state.counters["realtime_x"] = benchmark::Counter(60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  unlink(path);
}
BENCHMARK(BM_FfmpegDcaOneMinute)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
