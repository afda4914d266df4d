// The live AC-3 encoder: one frame (six blocks) through the core, and one
// minute of 5.1 48 kHz PCM through the encoder stream, timed beside ffmpeg's
// own AC-3 encoder at 640 kbit/s on the same input in the same run (the
// ffmpeg figure is the wall time of the whole program, start-up included).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/effects/ac3/ac3_encoder_stream.h"

namespace {

constexpr size_t kMinuteFrames = 60 * 48000;

// Six distinct tones with a little noise, 16-bit interleaved L, R, C, LFE, Ls, Rs.
const std::vector<int16_t>& MinuteOfPcm() {
  static const std::vector<int16_t> pcm = [] {
    std::vector<int16_t> v(kMinuteFrames * 6);
    uint32_t seed = 1;
    for (size_t n = 0; n < kMinuteFrames; ++n) {
      for (int ch = 0; ch < 6; ++ch) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = (static_cast<int32_t>(seed >> 8) - (1 << 23)) / double(1 << 23);
        const double tone = std::sin(2 * 3.14159265358979 * (ch == 3 ? 60.0 : 330.0 * (ch + 1)) * n / 48000.0);
        v[n * 6 + ch] = static_cast<int16_t>(std::lround(8000 * tone + 300 * noise));
      }
    }
    return v;
  }();
  return pcm;
}

// The owner's pull source and the device host, reduced to what the timing needs.
class PcmSource : public IPullSource {
 public:
  NTSTATUS STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  NTSTATUS STDMETHODCALLTYPE GetRegions(PVOID* r0, PULONG n0, PVOID* r1, PULONG n1) override {
    const size_t frames = std::min<size_t>(96, kMinuteFrames - position);
    *r0 = const_cast<int16_t*>(MinuteOfPcm().data() + position * 6);
    *n0 = static_cast<ULONG>(frames * 12);
    *r1 = nullptr;
    *n1 = 0;
    position += frames;
    return STATUS_SUCCESS;
  }
  size_t position = 0;
};

class NullSource : public IStreamSource {
 public:
  NTSTATUS STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  NTSTATUS STDMETHODCALLTYPE AttachSink(IStreamControl*) override { return STATUS_SUCCESS; }
};

class Host : public IRenderTarget, public IPullTarget {
 public:
  NTSTATUS STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (IsEqualGUID(iid, IID_IPullTarget)) {
      *object = static_cast<IPullTarget*>(this);
      return STATUS_SUCCESS;
    }
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  NTSTATUS STDMETHODCALLTYPE SetFormat(const WAVEFORMATEX*) override { return STATUS_SUCCESS; }
  NTSTATUS STDMETHODCALLTYPE Close() override { return STATUS_SUCCESS; }
  NTSTATUS STDMETHODCALLTYPE AttachSource(REFIID, IStreamSource*) override { return STATUS_SUCCESS; }
  NTSTATUS STDMETHODCALLTYPE Notify(ULONG, ULONG_PTR) override { return STATUS_SUCCESS; }
  NTSTATUS STDMETHODCALLTYPE SetPullSource(IPullSource* s) override {
    puller = s;
    return STATUS_SUCCESS;
  }
  IPullSource* puller = nullptr;
};

WAVEFORMATEX SixChannels() {
  WAVEFORMATEX f = {};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 6;
  f.nSamplesPerSec = 48000;
  f.wBitsPerSample = 16;
  f.nBlockAlign = 12;
  f.nAvgBytesPerSec = 48000 * 12;
  return f;
}

// One frame: six 256-frame blocks through the core, as the stream converts them.
void BM_Ac3EncodeOneFrame(benchmark::State& state) {
  void* memory = ExAllocatePoolWithTag(NonPagedPool, kAc3CoreBytes, kAc3StreamPoolTag);
  RtlZeroMemory(memory, kAc3CoreBytes);
  auto* core = new (memory) CAc3EncoderCore();
  if (!NT_SUCCESS(core->Create())) {
    state.SkipWithError("core set-up failed");
    return;
  }
  const auto& pcm = MinuteOfPcm();
  static const int kMap[6] = {0, 2, 1, 4, 5, 3};
  size_t frame = 0;
  for (auto _ : state) {
    UCHAR* burst = core->BurstBuffer(core->currentBurst);
    for (ULONG block = 0; block < 6; ++block) {
      const int16_t* in = pcm.data() + ((frame * 6 + block) % (kMinuteFrames / 256)) * 256 * 6;
      for (int i = 0; i < 256 * 6; ++i) core->input[i] = in[i] / 32768.0 + 1e-20;
      for (int ch = 0; ch < 6; ++ch) core->params.channels[ch] = {core->input + kMap[ch], 6};
      core->params.modeWord = kAc3ModeWord;
      core->params.serviceWord = kAc3ServiceWord;
      core->params.output = burst + 8;
      core->params.blockNumber = block;
      benchmark::DoNotOptimize(core->EncodeBlock());
    }
    core->currentBurst ^= 1;
    ++frame;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1536);
  core->Free();
}
BENCHMARK(BM_Ac3EncodeOneFrame)->Unit(benchmark::kMicrosecond);

// One minute through the stream in 2 ms host passes (96 frames each).
void BM_Ac3StreamOneMinute(benchmark::State& state) {
  MinuteOfPcm();
  for (auto _ : state) {
    Host host;
    PcmSource pcm;
    NullSource source;
    auto* stream = new (NonPagedPool, kAc3StreamObjectTag) CAc3EncoderStream(&host);
    stream->NonDelegatingAddRef();
    const WAVEFORMATEX format = SixChannels();
    stream->SetFormat(&format);
    stream->SetPullSource(&pcm);
    stream->AttachSource(IID_IStreamSource, &source);
    size_t bytes = 0;
    while (pcm.position < kMinuteFrames) {
      PVOID r0, r1;
      ULONG n0, n1;
      host.puller->GetRegions(&r0, &n0, &r1, &n1);
      bytes += n0 + n1;
    }
    benchmark::DoNotOptimize(bytes);
    stream->AttachSource(IID_IStreamSource, nullptr);
    stream->NonDelegatingRelease();
  }
  state.counters["realtime_x"] = benchmark::Counter(60.0 * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Ac3StreamOneMinute)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same minute through ffmpeg's AC-3 encoder at 640 kbit/s (program run,
// output discarded); timed as wall time.
void BM_FfmpegAc3EncoderOneMinute(benchmark::State& state) {
  const auto input = std::filesystem::temp_directory_path() / "kestrel-ac3-bench-input.raw";
  {
    std::ofstream f(input, std::ios::binary);
    const auto& pcm = MinuteOfPcm();
    f.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
  }
  const std::string command = "ffmpeg -nostdin -hide_banner -v error -y -f s16le -ar 48000 -ac 6 -i '" +
                              input.string() + "' -c:a ac3 -b:a 640k -f ac3 /dev/null";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const auto stop = std::chrono::steady_clock::now();
    if (status != 0) {
      state.SkipWithError("ffmpeg could not run");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
  std::error_code ignored;
  std::filesystem::remove(input, ignored);
}
BENCHMARK(BM_FfmpegAc3EncoderOneMinute)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
