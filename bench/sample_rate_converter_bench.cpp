// The stream filters' sample-rate converter against two widely used
// converters at their medium quality (libsamplerate's medium sinc, soxr's
// MQ), 48000 to 44100 Hz stereo in 2 ms blocks: speed as input frames per
// second, and each converter timed beside ours in one loop (CPU ratio).
// Quality, for ours and the peer side by side: THD+N of a converted sine at
// -6 dBFS at 1, 10 and 18 kHz, and how far a 23 kHz tone (above the output's
// Nyquist frequency, so anything left of it is aliasing) comes out below its
// input level.
#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soxr.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "bench/side_by_side.h"
#include "driver/effects/stream_filters/sample_rate_converter.h"

namespace {

constexpr double kInRate = 48000;
constexpr double kOutRate = 44100;
constexpr size_t kBlock = 96;        // 2 ms
constexpr size_t kFrames = 48000;    // one second per iteration
constexpr double kToneHz = 1000;

// Stereo tone at half scale, interleaved, in [-1, 1).
std::vector<float> ToneInput(double hz = kToneHz) {
  std::vector<float> x(2 * kFrames);
  for (size_t i = 0; i < kFrames; ++i) {
    x[2 * i] = x[2 * i + 1] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * i / kInRate));
  }
  return x;
}

// THD+N of the left channel: the tone fitted by least squares (sine, cosine,
// offset) over the settled second half, residual against the tone.
double ThdPlusNoiseDb(const std::vector<float>& interleaved, double toneHz = kToneHz) {
  const size_t frames = interleaved.size() / 2;
  const size_t from = frames / 2;
  double m[3][3] = {}, v[3] = {};
  for (size_t i = from; i < frames; ++i) {
    const double w = 2 * std::numbers::pi * toneHz * i / kOutRate;
    const double b[3] = {std::sin(w), std::cos(w), 1.0};
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) m[r][c] += b[r] * b[c];
      v[r] += b[r] * interleaved[2 * i];
    }
  }
  // Gaussian elimination of the 3x3 normal equations.
  for (int p = 0; p < 3; ++p) {
    for (int r = p + 1; r < 3; ++r) {
      const double f = m[r][p] / m[p][p];
      for (int c = p; c < 3; ++c) m[r][c] -= f * m[p][c];
      v[r] -= f * v[p];
    }
  }
  double k[3];
  for (int r = 2; r >= 0; --r) {
    double s = v[r];
    for (int c = r + 1; c < 3; ++c) s -= m[r][c] * k[c];
    k[r] = s / m[r][r];
  }
  double residual = 0;
  for (size_t i = from; i < frames; ++i) {
    const double w = 2 * std::numbers::pi * toneHz * i / kOutRate;
    const double e = interleaved[2 * i] - (k[0] * std::sin(w) + k[1] * std::cos(w) + k[2]);
    residual += e * e;
  }
  const double toneRms = std::hypot(k[0], k[1]) / std::sqrt(2.0);
  return 20 * std::log10(std::sqrt(residual / static_cast<double>(frames - from)) / toneRms);
}

// The converter as a stream host runs it: 32-bit input, 32-bit output ring.
class KestrelConverter {
 public:
  KestrelConverter() : ring_(2 * 4410) {
    descriptor_.Base = reinterpret_cast<PUCHAR>(ring_.data());
    descriptor_.Size = static_cast<LONG>(ring_.size() * sizeof(int32_t));
    descriptor_.Format = {WAVE_FORMAT_PCM, 2, 44100, 44100 * 8, 8, 32, 0};
    SrcConfig config{};
    config.Ring = &descriptor_;
    config.InputFormat.wf = {WAVE_FORMAT_PCM, 2, 48000, 48000 * 8, 8};
    config.InputFormat.wBitsPerSample = 32;
    if (CSampleRateConverter::Create(&filter_, nullptr) == STATUS_SUCCESS) ok_ = filter_->Set(&config, sizeof(config)) == STATUS_SUCCESS;
  }
  ~KestrelConverter() {
    if (filter_ != nullptr) filter_->Release();
  }
  bool ok() const { return ok_; }
  // Converts and appends the ring's new frames to `out` (scaled to [-1, 1)) when given.
  void Convert(const std::vector<int32_t>& in, std::vector<float>* out) {
    for (size_t done = 0; done < in.size() / 2; done += kBlock) {
      const ULONG before = descriptor_.WriteOffset;
      filter_->Process(const_cast<int32_t*>(&in[2 * done]), kBlock);
      if (out == nullptr) continue;
      for (ULONG pos = before; pos != descriptor_.WriteOffset; pos = (pos + 4) % descriptor_.Size) {
        out->push_back(static_cast<float>(ring_[pos / 4] / 2147483648.0));
      }
    }
  }

 private:
  std::vector<int32_t> ring_;
  PcmRingDescriptor descriptor_{};
  IParameterBlock* filter_ = nullptr;
  bool ok_ = false;
};

std::vector<int32_t> ToInt32(const std::vector<float>& x) {
  std::vector<int32_t> out(x.size());
  for (size_t i = 0; i < x.size(); ++i) out[i] = static_cast<int32_t>(std::lround(x[i] * 2147483647.0));
  return out;
}

void BM_Kestrel_48k_to_44k1(benchmark::State& state) {
  const std::vector<int32_t> input = ToInt32(ToneInput());
  std::vector<float> converted;
  {
    KestrelConverter quality;
    if (!quality.ok()) return state.SkipWithError("converter set-up failed");
    quality.Convert(input, &converted);
  }
  KestrelConverter converter;
  for (auto _ : state) converter.Convert(input, nullptr);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFrames));
  state.counters["THD+N_dB"] = ThdPlusNoiseDb(converted);
}

void RunLibsamplerate(SRC_STATE* src, const std::vector<float>& input, std::vector<float>* out) {
  std::vector<float> block(2 * kBlock + 64);
  for (size_t done = 0; done < kFrames; done += kBlock) {
    SRC_DATA data{};
    data.data_in = &input[2 * done];
    data.input_frames = kBlock;
    data.data_out = block.data();
    data.output_frames = static_cast<long>(block.size() / 2);
    data.src_ratio = kOutRate / kInRate;
    src_process(src, &data);
    if (out != nullptr) out->insert(out->end(), block.begin(), block.begin() + 2 * data.output_frames_gen);
  }
}

void BM_Libsamplerate_Medium_48k_to_44k1(benchmark::State& state) {
  const std::vector<float> input = ToneInput();
  int error = 0;
  SRC_STATE* src = src_new(SRC_SINC_MEDIUM_QUALITY, 2, &error);
  if (src == nullptr) return state.SkipWithError("src_new failed");
  std::vector<float> converted;
  RunLibsamplerate(src, input, &converted);
  src_reset(src);
  for (auto _ : state) RunLibsamplerate(src, input, nullptr);
  src_delete(src);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFrames));
  state.counters["THD+N_dB"] = ThdPlusNoiseDb(converted);
}

void RunSoxr(soxr_t soxr, const std::vector<float>& input, std::vector<float>* out) {
  std::vector<float> block(2 * kBlock + 64);
  for (size_t done = 0; done < kFrames; done += kBlock) {
    size_t used = 0, produced = 0;
    soxr_process(soxr, &input[2 * done], kBlock, &used, block.data(), block.size() / 2, &produced);
    if (out != nullptr) out->insert(out->end(), block.begin(), block.begin() + 2 * produced);
  }
}

void BM_Soxr_Medium_48k_to_44k1(benchmark::State& state) {
  const std::vector<float> input = ToneInput();
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ, 0);
  soxr_error_t error = nullptr;
  soxr_t soxr = soxr_create(kInRate, kOutRate, 2, &error, &io, &quality, nullptr);
  if (soxr == nullptr) return state.SkipWithError("soxr_create failed");
  std::vector<float> converted;
  RunSoxr(soxr, input, &converted);
  soxr_clear(soxr);
  for (auto _ : state) RunSoxr(soxr, input, nullptr);
  soxr_delete(soxr);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFrames));
  state.counters["THD+N_dB"] = ThdPlusNoiseDb(converted);
}

// RMS of the left channel's settled second half against the input tone's
// (0.5 / sqrt 2), in dB.
double LevelDb(const std::vector<float>& interleaved) {
  const size_t frames = interleaved.size() / 2;
  double sum = 0;
  for (size_t i = frames / 2; i < frames; ++i) sum += double(interleaved[2 * i]) * interleaved[2 * i];
  return 10 * std::log10(sum / static_cast<double>(frames - frames / 2) / 0.125);
}

// One converter's quality figures under `prefix` ("" for ours, "peer_").
template <typename Convert>
void ReportQuality(benchmark::State& state, const std::string& prefix, Convert&& convert) {
  for (double hz : {1000.0, 10000.0, 18000.0}) {
    state.counters[prefix + "THD+N_" + std::to_string(static_cast<int>(hz / 1000)) + "k_dB"] =
        ThdPlusNoiseDb(convert(ToneInput(hz)), hz);
  }
  state.counters[prefix + "alias_23k_dB"] = LevelDb(convert(ToneInput(23000)));
}

std::vector<float> ConvertWithKestrel(const std::vector<float>& input) {
  std::vector<float> out;
  KestrelConverter converter;
  converter.Convert(ToInt32(input), &out);
  return out;
}

// Ours beside libsamplerate (0) or soxr (1) on the same second, in one loop.
void BM_KestrelAgainstPeer(benchmark::State& state) {
  const bool soxrPeer = state.range(0) != 0;
  const std::vector<float> input = ToneInput();
  const std::vector<int32_t> input32 = ToInt32(input);
  KestrelConverter ours;
  int error = 0;
  SRC_STATE* src = soxrPeer ? nullptr : src_new(SRC_SINC_MEDIUM_QUALITY, 2, &error);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ, 0);
  soxr_error_t soxrError = nullptr;
  soxr_t soxr = soxrPeer ? soxr_create(kInRate, kOutRate, 2, &soxrError, &io, &quality, nullptr) : nullptr;
  if (!ours.ok() || (src == nullptr && soxr == nullptr)) return state.SkipWithError("converter set-up failed");
  kbench::SideBySide timing;
  for (auto _ : state) {
    timing.Round(
        state, [&] { ours.Convert(input32, nullptr); },
        [&] { soxrPeer ? RunSoxr(soxr, input, nullptr) : RunLibsamplerate(src, input, nullptr); });
  }
  timing.Report(state);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFrames));
  ReportQuality(state, "", ConvertWithKestrel);
  ReportQuality(state, "peer_", [&](const std::vector<float>& x) {
    std::vector<float> out;
    if (soxrPeer) {
      soxr_clear(soxr);
      RunSoxr(soxr, x, &out);
    } else {
      src_reset(src);
      RunLibsamplerate(src, x, &out);
    }
    return out;
  });
  if (src != nullptr) src_delete(src);
  if (soxr != nullptr) soxr_delete(soxr);
  state.SetLabel(soxrPeer ? "soxr MQ" : "libsamplerate medium");
}

}  // namespace

BENCHMARK(BM_Kestrel_48k_to_44k1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Libsamplerate_Medium_48k_to_44k1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Soxr_Medium_48k_to_44k1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KestrelAgainstPeer)->ArgName("soxr")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseManualTime();
