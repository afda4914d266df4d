// The render chain's output stages on one 128-frame block of eight channels:
// the graphic equalizer, the output limiter (plain and smart), the 4x
// interpolator, the 6:1 decimator and the 16-bit dither. Each iteration
// copies a fixed block in first, so the stages see the same signal every time.
// The smart limiter also runs beside libavfilter's alimiter on the same
// second of hot 7.1 material, with both outputs' peak and RMS levels.
#include <benchmark/benchmark.h>
#include <ksim/files.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "bench/side_by_side.h"

#ifdef KESTREL_BENCH_LIBAV
extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}
#endif

#include "driver/effects/equalizer/graphic_equalizer.h"
#include "driver/effects/limiter/output_limiter.h"
#include "driver/effects/rate/decimator6.h"
#include "driver/effects/rate/dither16.h"
#include "driver/effects/rate/interpolator4x.h"
#include "driver/engine/engine_settings.h"
#include "driver/engine/wdm_driver_context.h"
#include "tests/support/silent_engine_host.h"

namespace {

constexpr ULONG kChannels = 8;
constexpr ULONG kFrames = 128;

// Eight planes of music-like content at 16-bit scale, with room for 4x output.
struct Block {
  std::vector<std::vector<float>> source;
  std::vector<std::vector<float>> planes;
  float* table[kChannels];

  Block() : source(kChannels, std::vector<float>(4 * kFrames)), planes(kChannels, std::vector<float>(4 * kFrames)) {
    for (ULONG c = 0; c < kChannels; ++c) {
      for (ULONG i = 0; i < 4 * kFrames; ++i) {
        const float t = static_cast<float>(i + 37 * c);
        source[c][i] = 9000.0f * std::sin(0.031f * t) + 4000.0f * std::sin(0.57f * t) + 700.0f * std::cos(2.3f * t);
      }
      table[c] = planes[c].data();
    }
  }
  void Refill() {
    for (ULONG c = 0; c < kChannels; ++c) std::memcpy(planes[c].data(), source[c].data(), kFrames * sizeof(float));
  }
};

using SilentHost = ktest::SilentEngineHost;

void BM_GraphicEqualizer(benchmark::State& state) {
  ksim::UseTemporaryStateFolder();
  SilentHost host;
  IEffectsEngine* engine = nullptr;
  if (EffectsEngineFactory(&engine, &host, nullptr) != S_OK) {
    state.SkipWithError("no engine");
    return;
  }
  CWdmDriverContext* ctx = CWdmDriverContext::FromInterface(engine);
  ctx->EngineRate = 48000;
  CEngineSettings* settings = ctx->Settings;
  for (ULONG c = 0; c < kChannels; ++c) {
    for (ULONG b = 0; b < kEqBands; ++b) StoreWord(settings->EqBandGainsNormalized[c][b], (b % 3 == 0 ? 6 : -3) << 16);
  }
  StoreWord(settings->EqEnable, 1);
  StoreWord(settings->EqMetering, 1);
  Block block;
  {
    CGraphicEqualizer* eq = new CGraphicEqualizer;
    eq->Init(block.table, kChannels, ctx);
    for (auto _ : state) {
      block.Refill();
      eq->Process(kFrames);
      benchmark::DoNotOptimize(block.planes[0].data());
    }
    delete eq;
  }
  engine->Release();
  ksim::RemoveTemporaryStateFolder();
  state.SetItemsProcessed(state.iterations() * kFrames * kChannels);
}
BENCHMARK(BM_GraphicEqualizer);

void BM_OutputLimiter(benchmark::State& state) {
  CEngineSettings settings(nullptr);
  COutputLimiter* limiter = new COutputLimiter(kChannels, kFrames, &settings, 1);
  const float gains[kChannels] = {1.5f, 1.5f, 1.0f, 1.0f, 2.0f, 1.0f, 0.7f, 0.7f};
  limiter->SetChannelGains(gains);
  if (limiter->Init(48000) != 1) {
    state.SkipWithError("Init failed");
    delete limiter;
    return;
  }
  limiter->SetSmartMode(static_cast<LONG>(state.range(0)));
  Block block;
  for (auto _ : state) {
    block.Refill();
    limiter->Process(block.table, kFrames);
    benchmark::DoNotOptimize(block.planes[0].data());
  }
  limiter->Free();
  delete limiter;
  state.SetItemsProcessed(state.iterations() * kFrames * kChannels);
  state.SetLabel(state.range(0) != 0 ? "smart" : "plain");
}
BENCHMARK(BM_OutputLimiter)->Arg(0)->Arg(1);

#ifdef KESTREL_BENCH_LIBAV
constexpr ULONG kSecondFrames = 48000 / kFrames * kFrames;

// One second of the blocks' material at three times their level, so its
// peaks (about 41000) pass full scale (32768).
const std::vector<std::vector<float>>& HotSecond() {
  static const std::vector<std::vector<float>> planes = [] {
    std::vector<std::vector<float>> p(kChannels, std::vector<float>(kSecondFrames));
    for (ULONG c = 0; c < kChannels; ++c) {
      for (ULONG i = 0; i < kSecondFrames; ++i) {
        const float t = static_cast<float>(i + 37 * c);
        p[c][i] = 3.0f * (9000.0f * std::sin(0.031f * t) + 4000.0f * std::sin(0.57f * t) + 700.0f * std::cos(2.3f * t));
      }
    }
    return p;
  }();
  return planes;
}

// Peak and RMS of the second half of an output, in dB against full scale.
struct Levels {
  double peak = 0, sum = 0;
  size_t count = 0;
  void Add(double v) {
    peak = std::max(peak, std::fabs(v));
    sum += v * v;
    ++count;
  }
  double PeakDb() const { return 20 * std::log10(peak); }
  double RmsDb() const { return 10 * std::log10(sum / static_cast<double>(count)); }
};

// alimiter at 0 dBFS (attack 5 ms, release 50 ms, no automatic level), fed
// the same 128-frame blocks as double samples, its only sample format.
class Alimiter {
 public:
  Alimiter() {
    graph_ = avfilter_graph_alloc();
    const bool made =
        avfilter_graph_create_filter(&source_, avfilter_get_by_name("abuffer"), "in",
                                     "sample_rate=48000:sample_fmt=dbl:channel_layout=7.1:time_base=1/48000", nullptr,
                                     graph_) >= 0 &&
        avfilter_graph_create_filter(&limiter_, avfilter_get_by_name("alimiter"), "limit",
                                     "limit=1:attack=5:release=50:level=0", nullptr, graph_) >= 0 &&
        avfilter_graph_create_filter(&sink_, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, graph_) >=
            0 &&
        avfilter_link(source_, 0, limiter_, 0) >= 0 && avfilter_link(limiter_, 0, sink_, 0) >= 0 &&
        avfilter_graph_config(graph_, nullptr) >= 0;
    if (made) {
      in_ = av_frame_alloc();
      out_ = av_frame_alloc();
    }
  }
  ~Alimiter() {
    av_frame_free(&in_);
    av_frame_free(&out_);
    avfilter_graph_free(&graph_);
  }
  bool Ready() const { return out_ != nullptr; }

  // The second through the filter, block by block; levels of the second half.
  Levels RunSecond() {
    Levels levels;
    const auto& planes = HotSecond();
    for (ULONG at = 0; at < kSecondFrames; at += kFrames) {
      in_->format = AV_SAMPLE_FMT_DBL;
      in_->sample_rate = 48000;
      in_->nb_samples = kFrames;
      av_channel_layout_from_mask(&in_->ch_layout, AV_CH_LAYOUT_7POINT1);
      in_->pts = pts_;
      pts_ += kFrames;
      av_frame_get_buffer(in_, 0);
      auto* samples = reinterpret_cast<double*>(in_->data[0]);
      for (ULONG i = 0; i < kFrames; ++i) {
        for (ULONG c = 0; c < kChannels; ++c) samples[i * kChannels + c] = planes[c][at + i] / 32768.0;
      }
      // The source takes the frame's buffers and resets it.
      if (av_buffersrc_add_frame(source_, in_) < 0) break;
      while (av_buffersink_get_frame(sink_, out_) >= 0) {
        if (at >= kSecondFrames / 2) {
          const auto* y = reinterpret_cast<const double*>(out_->data[0]);
          for (int i = 0; i < out_->nb_samples * static_cast<int>(kChannels); ++i) levels.Add(y[i]);
        }
        av_frame_unref(out_);
      }
    }
    return levels;
  }

 private:
  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* limiter_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  AVFrame* in_ = nullptr;
  AVFrame* out_ = nullptr;
  int64_t pts_ = 0;
};

// Our smart limiter (unity targets, the reference level at full scale) and
// alimiter over the same second in one loop: CPU ratio, and the output peak
// and RMS of both ("peak_dBFS", "rms_dBFS", "peer_peak_dBFS", "peer_rms_dBFS").
void BM_OutputLimiterAgainstAlimiter(benchmark::State& state) {
  CEngineSettings settings(nullptr);
  COutputLimiter* limiter = new COutputLimiter(kChannels, kFrames, &settings, 1);
  const float gains[kChannels] = {1, 1, 1, 1, 1, 1, 1, 1};
  limiter->SetChannelGains(gains);
  Alimiter peer;
  if (limiter->Init(48000) != 1 || !peer.Ready()) {
    state.SkipWithError("set-up failed");
    delete limiter;
    return;
  }
  limiter->SetSmartMode(1);
  const auto& hot = HotSecond();
  std::vector<std::vector<float>> planes(kChannels, std::vector<float>(kFrames));
  float* table[kChannels];
  for (ULONG c = 0; c < kChannels; ++c) table[c] = planes[c].data();
  kbench::SideBySide timing;
  Levels ours, theirs;
  for (auto _ : state) {
    timing.Round(
        state,
        [&] {
          ours = Levels();
          for (ULONG at = 0; at < kSecondFrames; at += kFrames) {
            for (ULONG c = 0; c < kChannels; ++c) std::memcpy(table[c], hot[c].data() + at, kFrames * sizeof(float));
            limiter->Process(table, kFrames);
            if (at >= kSecondFrames / 2) {
              for (ULONG c = 0; c < kChannels; ++c) {
                for (ULONG i = 0; i < kFrames; ++i) ours.Add(table[c][i] / 32768.0);
              }
            }
          }
        },
        [&] { theirs = peer.RunSecond(); });
  }
  timing.Report(state);
  state.counters["peak_dBFS"] = ours.PeakDb();
  state.counters["rms_dBFS"] = ours.RmsDb();
  state.counters["peer_peak_dBFS"] = theirs.PeakDb();
  state.counters["peer_rms_dBFS"] = theirs.RmsDb();
  limiter->Free();
  delete limiter;
}
BENCHMARK(BM_OutputLimiterAgainstAlimiter)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
#endif

void BM_Interpolator4x(benchmark::State& state) {
  Block block;
  std::vector<CInterpolator4x> up(kChannels);
  std::vector<float> out(4 * kFrames);
  for (auto _ : state) {
    for (ULONG c = 0; c < kChannels; ++c) {
      up[c].Process(block.source[c].data(), out.data());
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kFrames * kChannels);
}
BENCHMARK(BM_Interpolator4x);

void BM_Decimator6(benchmark::State& state) {
  Block block;
  std::vector<CDecimator6> down(kChannels);
  std::vector<float> out(kFrames);
  for (auto _ : state) {
    for (ULONG c = 0; c < kChannels; ++c) {
      benchmark::DoNotOptimize(down[c].Process(block.source[c].data(), out.data(), kFrames));
    }
  }
  state.SetItemsProcessed(state.iterations() * kFrames * kChannels);
}
BENCHMARK(BM_Decimator6);

void BM_Dither16(benchmark::State& state) {
  Block block;
  std::vector<CDither16> dither(kChannels);
  srand(1);
  for (auto _ : state) {
    for (ULONG c = 0; c < kChannels; ++c) dither[c].Process(block.source[c].data(), block.planes[c].data(), kFrames);
    benchmark::DoNotOptimize(block.planes[0].data());
  }
  state.SetItemsProcessed(state.iterations() * kFrames * kChannels);
}
BENCHMARK(BM_Dither16);

}  // namespace
