// The live AC-3 encoder: one frame (six blocks) through the core, and one
// minute of 5.1 48 kHz PCM through the encoder stream, timed in one loop
// beside libavcodec's AC-3 encoders ("ac3" and "ac3_fixed") at 640 kbit/s on
// the same input, with the signal-to-noise ratio of both streams decoded by
// libavcodec's AC-3 decoder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/side_by_side.h"
#include "driver/effects/ac3/ac3_encoder_stream.h"

#ifdef KESTREL_BENCH_LIBAV
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}
#endif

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

// One minute through the stream in 2 ms host passes (96 frames each); the
// bursts land in `out` (sized once by the caller) when it is given.
size_t EncodeMinuteWithStream(std::vector<uint8_t>* out) {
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
    if (out != nullptr && bytes + n0 + n1 <= out->size()) {
      std::copy_n(static_cast<const uint8_t*>(r0), n0, out->data() + bytes);
      if (n1 != 0) std::copy_n(static_cast<const uint8_t*>(r1), n1, out->data() + bytes + n0);
    }
    bytes += n0 + n1;
  }
  stream->AttachSource(IID_IStreamSource, nullptr);
  stream->NonDelegatingRelease();
  return bytes;
}

void BM_Ac3StreamOneMinute(benchmark::State& state) {
  MinuteOfPcm();
  for (auto _ : state) benchmark::DoNotOptimize(EncodeMinuteWithStream(nullptr));
  state.counters["realtime_x"] = benchmark::Counter(60.0 * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Ac3StreamOneMinute)->Unit(benchmark::kMillisecond)->Iterations(3);

#ifdef KESTREL_BENCH_LIBAV
constexpr size_t kFrameBytes = 2560;  // 640 kbit/s at 48 kHz

// The AC-3 frames inside IEC 61937 bursts, words swapped back to stream order.
std::vector<uint8_t> FramesOfBursts(const std::vector<uint8_t>& bursts) {
  std::vector<uint8_t> frames;
  for (size_t pos = 0; pos + 8 + kFrameBytes <= bursts.size(); pos += kAc3BurstBytes) {
    if ((bursts[pos] | (bursts[pos + 1] << 8)) != 0xF872) continue;
    for (size_t i = 0; i < kFrameBytes; i += 2) {
      frames.push_back(bursts[pos + 8 + i + 1]);
      frames.push_back(bursts[pos + 8 + i]);
    }
  }
  return frames;
}

// A libavcodec encoder, made for one minute as our stream is; the AC-3
// frames land in `out`.
class FfmpegAc3Encoder {
 public:
  explicit FfmpegAc3Encoder(const char* name) {
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (codec == nullptr || codec->sample_fmts == nullptr) return;
    context_ = avcodec_alloc_context3(codec);
    context_->bit_rate = 640000;
    context_->sample_rate = 48000;
    context_->sample_fmt = codec->sample_fmts[0];  // planar float for ac3, planar 32-bit for ac3_fixed
    av_channel_layout_from_mask(&context_->ch_layout, AV_CH_LAYOUT_5POINT1);
    if (avcodec_open2(context_, codec, nullptr) < 0) {
      avcodec_free_context(&context_);
      return;
    }
    frame_ = av_frame_alloc();
    frame_->nb_samples = context_->frame_size;
    frame_->format = context_->sample_fmt;
    av_channel_layout_copy(&frame_->ch_layout, &context_->ch_layout);
    av_frame_get_buffer(frame_, 0);
    packet_ = av_packet_alloc();
  }
  ~FfmpegAc3Encoder() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
  }
  bool Ready() const { return packet_ != nullptr; }

  // One minute, 1536-frame blocks converted to the encoder's planar format.
  size_t EncodeMinute(std::vector<uint8_t>* out) {
    const auto& pcm = MinuteOfPcm();
    const bool fixed = context_->sample_fmt == AV_SAMPLE_FMT_S32P;
    const size_t block = static_cast<size_t>(context_->frame_size);
    size_t bytes = 0;
    for (size_t at = 0; at + block <= kMinuteFrames; at += block) {
      av_frame_make_writable(frame_);
      for (int ch = 0; ch < 6; ++ch) {
        const int16_t* in = pcm.data() + at * 6 + ch;
        if (fixed) {
          auto* plane = reinterpret_cast<int32_t*>(frame_->data[ch]);
          for (size_t i = 0; i < block; ++i) plane[i] = static_cast<int32_t>(in[6 * i]) * 65536;
        } else {
          auto* plane = reinterpret_cast<float*>(frame_->data[ch]);
          for (size_t i = 0; i < block; ++i) plane[i] = static_cast<float>(in[6 * i]) / 32768.0f;
        }
      }
      avcodec_send_frame(context_, frame_);
      bytes += Drain(out, bytes);
    }
    avcodec_send_frame(context_, nullptr);
    bytes += Drain(out, bytes);
    return bytes;
  }

 private:
  size_t Drain(std::vector<uint8_t>* out, size_t at) {
    size_t bytes = 0;
    while (avcodec_receive_packet(context_, packet_) == 0) {
      const size_t n = static_cast<size_t>(packet_->size);
      if (out != nullptr && at + bytes + n <= out->size()) std::copy_n(packet_->data, n, out->data() + at + bytes);
      bytes += n;
      av_packet_unref(packet_);
    }
    return bytes;
  }

  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
};

// Decodes whole 640 kbit/s frames with libavcodec; planes in L, R, C, LFE, Ls, Rs order.
std::vector<std::vector<float>> DecodeAc3(const std::vector<uint8_t>& frames) {
  std::vector<std::vector<float>> planes(6);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AC3);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  if (avcodec_open2(context, codec, nullptr) < 0) {
    avcodec_free_context(&context);
    return planes;
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  for (size_t pos = 0; pos + kFrameBytes <= frames.size(); pos += kFrameBytes) {
    av_new_packet(packet, static_cast<int>(kFrameBytes));
    std::copy_n(frames.data() + pos, kFrameBytes, packet->data);
    avcodec_send_packet(context, packet);
    av_packet_unref(packet);
    while (avcodec_receive_frame(context, frame) == 0) {
      if (frame->format == AV_SAMPLE_FMT_FLTP && frame->ch_layout.nb_channels == 6) {
        for (int ch = 0; ch < 6; ++ch) {
          const auto* plane = reinterpret_cast<const float*>(frame->extended_data[ch]);
          planes[ch].insert(planes[ch].end(), plane, plane + frame->nb_samples);
        }
      }
      av_frame_unref(frame);
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return planes;
}

// Signal-to-noise ratio of the decoded full-band channels against the input,
// after the codec delay (found on the left channel) and the first second.
double DecodedSnrDb(const std::vector<uint8_t>& frames) {
  const auto planes = DecodeAc3(frames);
  const auto& pcm = MinuteOfPcm();
  const size_t decoded = planes[0].size();
  if (decoded < 2 * 48000) return 0;
  auto error = [&](int ch, size_t lag, size_t from, size_t to) {
    double e = 0;
    for (size_t n = from; n < to && n + lag < decoded; ++n) {
      const double d = 32768.0 * planes[ch][n + lag] - pcm[n * 6 + ch];
      e += d * d;
    }
    return e;
  };
  size_t lag = 0;
  double best = -1;
  for (size_t candidate = 0; candidate < 2048; ++candidate) {
    const double e = error(0, candidate, 48000, 48000 + 4800);
    if (best < 0 || e < best) best = e, lag = candidate;
  }
  double signal = 0, noise = 0;
  const size_t end = std::min(kMinuteFrames, decoded - lag);
  for (int ch : {0, 1, 2, 4, 5}) {
    noise += error(ch, lag, 48000, end);
    for (size_t n = 48000; n < end; ++n) signal += double(pcm[n * 6 + ch]) * pcm[n * 6 + ch];
  }
  return 10 * std::log10(signal / noise);
}

// Our stream and one of libavcodec's encoders on the same minute in one loop:
// CPU ratio, and both streams' decoded SNR ("SNR_dB", "peer_SNR_dB").
void BM_Ac3AgainstFfmpeg(benchmark::State& state, const char* peerName) {
  MinuteOfPcm();
  if (!FfmpegAc3Encoder(peerName).Ready()) {
    state.SkipWithError("libavcodec has no such encoder");
    return;
  }
  std::vector<uint8_t> ours(kMinuteFrames / 1536 * kAc3BurstBytes + kAc3BurstBytes);
  std::vector<uint8_t> theirs(kMinuteFrames / 1536 * kFrameBytes + 4 * kFrameBytes);
  kbench::SideBySide timing;
  size_t ourBytes = 0, theirBytes = 0;
  for (auto _ : state) {
    timing.Round(
        state, [&] { ourBytes = EncodeMinuteWithStream(&ours); }, [&] {
          FfmpegAc3Encoder peer(peerName);
          theirBytes = peer.EncodeMinute(&theirs);
        });
  }
  timing.Report(state);
  ours.resize(std::min(ourBytes, ours.size()));
  theirs.resize(std::min(theirBytes, theirs.size()));
  state.counters["SNR_dB"] = DecodedSnrDb(FramesOfBursts(ours));
  state.counters["peer_SNR_dB"] = DecodedSnrDb(theirs);
}
BENCHMARK_CAPTURE(BM_Ac3AgainstFfmpeg, ac3, "ac3")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Ac3AgainstFfmpeg, ac3_fixed, "ac3_fixed")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
#endif

}  // namespace
