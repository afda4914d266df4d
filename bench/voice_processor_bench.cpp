// The capture voice processor's 10 ms block (480 frames of 48 kHz stereo
// with an echo reference) in each mode (its CPU time against the 10 ms it
// covers), and the echo canceller against SpeexDSP's on the same simulated
// room in one loop: CPU ratio and echo return loss enhancement side by side.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/side_by_side.h"
#include "driver/voice/echo_canceller.h"
#include "driver/voice/voice_processor.h"

#ifdef KESTREL_BENCH_SPEEXDSP
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#endif

namespace {

// Deterministic Gaussian-ish noise (sum of four uniforms from an LCG).
class Noise {
 public:
  explicit Noise(uint32_t seed) : state_(seed) {}
  double Next() {
    double sum = 0;
    for (int i = 0; i < 4; ++i) {
      state_ = state_ * 1664525u + 1013904223u;
      sum += static_cast<double>(state_) / 4294967296.0 - 0.5;
    }
    return sum * std::sqrt(3.0);
  }

 private:
  uint32_t state_;
};

// Far end, and its echo at the microphone through a room: a 2.5 ms bulk
// delay, a 20 ms decaying random tail, -6 dB, near-end noise 40 dB down.
struct Room {
  std::vector<double> far;
  std::vector<double> mic;
};

Room MakeRoom(double rate, double seconds) {
  const size_t n = static_cast<size_t>(rate * seconds);
  Noise noise(7);
  Room room{std::vector<double>(n), std::vector<double>(n, 0.0)};
  for (double& v : room.far) v = std::round(3000.0 * noise.Next());
  const size_t bulk = static_cast<size_t>(0.0025 * rate), tail = static_cast<size_t>(0.02 * rate);
  std::vector<double> h(bulk + tail, 0.0);
  double energy = 0;
  for (size_t i = 0; i < tail; ++i) {
    h[bulk + i] = noise.Next() * std::exp(-static_cast<double>(i) / (0.005 * rate));
    energy += h[bulk + i] * h[bulk + i];
  }
  for (double& v : h) v *= 0.5 / std::sqrt(energy);
  for (size_t t = 0; t < n; ++t) {
    double acc = 0;
    for (size_t k = 0; k < h.size() && k <= t; ++k) acc += h[k] * room.far[t - k];
    room.mic[t] = std::round(acc + 15.0 * noise.Next());
  }
  return room;
}

const Room& Room16k() {
  static const Room room = MakeRoom(16000, 6);
  return room;
}

double ErleDb(const std::vector<double>& mic, const std::vector<double>& out, size_t from, size_t lag) {
  double a = 0, b = 0;
  for (size_t i = from; i + lag < mic.size(); ++i) {
    a += mic[i] * mic[i];
    b += out[i + lag] * out[i + lag];
  }
  return 10 * std::log10(a / b);
}

void BM_VoiceProcessorBlock(benchmark::State& state) {
  const LONG mode = static_cast<LONG>(state.range(0));
  VoiceProcessorConfig config{};
  config.SpacingMm = 21;
  config.BroadsideCriteria = 1;
  auto* processor = new (NonPagedPool, kVoicePoolTag) CVoiceProcessor(nullptr, 16000, config);
  processor->NonDelegatingAddRef();
  processor->SetCaptureFormat(48000, 16, 2);
  LONG run = VOICE_RUN_SELECTOR;
  processor->SetRunState(&run);
  processor->SetAecProp(mode <= 1 ? 1 : 0);
  processor->SetMicArrayProp(mode == 0 || mode == 2 ? 1 : 0);
  processor->SetNoiseReductionProp(mode == 3 ? 1 : 0);
  const Room room = MakeRoom(48000, 1);
  std::vector<SHORT> capture(2 * room.mic.size()), reference(2 * room.far.size());
  for (size_t i = 0; i < room.mic.size(); ++i) {
    capture[2 * i] = capture[2 * i + 1] = static_cast<SHORT>(room.mic[i]);
    reference[2 * i] = reference[2 * i + 1] = static_cast<SHORT>(room.far[i]);
  }
  std::vector<SHORT> block(2 * 480);
  size_t at = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < block.size(); ++i) block[i] = capture[2 * at + i];
    VoiceBlock voice{block.data(), reference.data() + 2 * at};
    processor->ProcessBlock(&voice, 480);
    benchmark::DoNotOptimize(block.data());
    at = at + 480 + 480 <= room.mic.size() ? at + 480 : 0;
  }
  processor->NonDelegatingRelease();
}
BENCHMARK(BM_VoiceProcessorBlock)->ArgName("mode")->DenseRange(0, 3);

// Six seconds of the room through our echo canceller (echo mode 2, 32 ms
// filter), post-filter off or on; returns the ERLE.
double RunOurEchoCanceller(bool postFilter) {
  const Room& room = Room16k();
  auto* canceller = new (NonPagedPool, kVoicePoolTag) CEchoCanceller(2, 16000, 32.0f, 16.0f, 32.0f, FALSE, 32768.0f);
  canceller->m_PostFilterOn = postFilter ? 1 : 0;
  std::vector<float> ref(room.far.begin(), room.far.end()), mic(room.mic.begin(), room.mic.end());
  for (size_t start = 0; start + 160 <= mic.size(); start += 160) {
    canceller->Process(160, mic.data() + start, ref.data() + start, mic.data() + start, nullptr);
  }
  delete canceller;
  return ErleDb(room.mic, std::vector<double>(mic.begin(), mic.end()), 3 * 16000, 256);
}

void BM_EchoCancellerRoom(benchmark::State& state) {
  double erle = 0;
  for (auto _ : state) erle = RunOurEchoCanceller(state.range(0) != 0);
  state.counters["ERLE_dB"] = erle;
}
BENCHMARK(BM_EchoCancellerRoom)->ArgName("postfilter")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

#ifdef KESTREL_BENCH_SPEEXDSP
// SpeexDSP's echo canceller on the same signals: 10 ms frames, a 32 ms
// filter; with its residual-echo suppressor in the preprocessor or without.
double RunSpeexEchoCanceller(bool suppressor) {
  const Room& room = Room16k();
  SpeexEchoState* echo = speex_echo_state_init(160, 512);
  int rate = 16000;
  speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  SpeexPreprocessState* pre = nullptr;
  if (suppressor) {
    pre = speex_preprocess_state_init(160, 16000);
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
  }
  std::vector<spx_int16_t> ref(room.far.begin(), room.far.end()), mic(room.mic.begin(), room.mic.end());
  std::vector<spx_int16_t> out(mic.size());
  for (size_t start = 0; start + 160 <= mic.size(); start += 160) {
    speex_echo_cancellation(echo, mic.data() + start, ref.data() + start, out.data() + start);
    if (pre != nullptr) speex_preprocess_run(pre, out.data() + start);
  }
  if (pre != nullptr) speex_preprocess_state_destroy(pre);
  speex_echo_state_destroy(echo);
  return ErleDb(room.mic, std::vector<double>(out.begin(), out.end()), 3 * 16000, 0);
}

// Ours and SpeexDSP's in one loop: post-filter and suppressor both off (0)
// or both on (1); CPU ratio and both ERLE figures side by side.
void BM_EchoCancellerAgainstSpeex(benchmark::State& state) {
  const bool post = state.range(0) != 0;
  Room16k();
  kbench::SideBySide timing;
  double ours = 0, peer = 0;
  for (auto _ : state) {
    timing.Round(
        state, [&] { ours = RunOurEchoCanceller(post); }, [&] { peer = RunSpeexEchoCanceller(post); });
  }
  timing.Report(state);
  state.counters["ERLE_dB"] = ours;
  state.counters["peer_ERLE_dB"] = peer;
}
BENCHMARK(BM_EchoCancellerAgainstSpeex)
    ->ArgName("postfilter")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);
#endif

}  // namespace
