// One second of 7.1 output at 48 kHz through the whole engine: the processing
// tick runs the graph (3D voice bus, stereo bus and its upmix node, the
// multichannel buses, the main bus) and the render stream pulls each block
// through the pass-through render chain into a 16-bit 8-channel ring, with a
// stereo source playing a tone. The host and its render object are small
// stand-ins that render a block on every end of block and play the ring off
// at the stream rate.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/engine/fx_voice_reader.h"
#include "driver/engine/render_stream.h"
#include "driver/engine/wdm_driver_context.h"

namespace {

// The render object: a ring of 8192 frames that renders on EndBlock.
class BenchOutput : public IStreamControl {
 public:
  explicit BenchOutput(const EngineWaveFormat& format)
      : frameBytes_(format.BlockAlign), ring_(static_cast<size_t>(8192) * format.BlockAlign) {}
  STDMETHODIMP QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    if (--refs_ == 0) source_ = nullptr;
    return refs_;
  }
  STDMETHODIMP_(NTSTATUS) Play() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) Stop() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) EndBlock() override {
    if (source_ == nullptr) return STATUS_SUCCESS;
    const ULONG bytes = static_cast<ULONG>(ring_.size());
    ULONG offset = writeOffset_;
    if (source_->RenderBlock8(ring_.data(), bytes, &offset) >= 0) {
      queued_ += ((offset + bytes - writeOffset_) % bytes) / frameBytes_;
      writeOffset_ = offset;
    }
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetPosition(PULONG position) override {
    *position = queued_;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) SetLead(ULONG) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(BOOL) IsConnected(ULONG frames) override {
    return source_ != nullptr && ring_.size() / frameBytes_ - queued_ >= frames;
  }

  void Attach(IStreamSource* source) {
    source_ = source;
    source->AttachSink(this);
  }
  // Plays frames off the ring; returns how many there were.
  ULONG Consume(ULONG frames) {
    if (frames > queued_) frames = queued_;
    queued_ -= frames;
    return frames;
  }

 private:
  ULONG frameBytes_;
  std::vector<uint8_t> ring_;
  IStreamSource* source_ = nullptr;
  ULONG writeOffset_ = 0;
  ULONG queued_ = 0;
  ULONG refs_ = 0;
};

class BenchHost : public IEngineHost {
 public:
  STDMETHODIMP QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  NTSTATUS RenderOutputRequest(ULONG code, IStreamControl** renderObject, CRenderStream* stream,
                               const EngineWaveFormat* format, ULONG_PTR) override {
    if (code != 1 || renderObject == nullptr || stream == nullptr || format == nullptr) return STATUS_UNSUCCESSFUL;
    output = std::make_unique<BenchOutput>(*format);
    IStreamSource* source = nullptr;
    if (FAILED(stream->QueryInterface(IID_IStreamSource, reinterpret_cast<void**>(&source)))) {
      return STATUS_UNSUCCESSFUL;
    }
    output->Attach(source);
    source->Release();
    output->AddRef();
    *renderObject = output.get();
    return STATUS_SUCCESS;
  }
  NTSTATUS SpeakerConfigNotice(ULONG) override { return STATUS_SUCCESS; }
  NTSTATUS ServiceTick() override { return STATUS_SUCCESS; }

  std::unique_ptr<BenchOutput> output;
};

// 16-bit stereo client PCM: a looping 1 kHz tone.
class BenchReader : public IVoiceReader {
 public:
  BenchReader() : table_(48) {
    for (size_t i = 0; i < table_.size(); ++i) table_[i] = static_cast<int16_t>(12000.0 * std::sin(2 * M_PI * i / 48.0));
  }
  STDMETHODIMP QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP_(NTSTATUS) Read(PVOID destination, ULONG frames, ULONG) override {
    auto* out = static_cast<int16_t*>(destination);
    for (ULONG i = 0; i < frames; ++i) {
      out[2 * i] = out[2 * i + 1] = table_[(position_ + i) % table_.size()];
    }
    position_ += frames;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) SetVoice(IVoiceControl* voice) override {
    if (voice_ != nullptr) voice_->Release();
    voice_ = voice;
    if (voice_ != nullptr) voice_->AddRef();
    return STATUS_SUCCESS;
  }

 private:
  std::vector<int16_t> table_;
  size_t position_ = 0;
  IVoiceControl* voice_ = nullptr;
};

void BM_EngineRenderOneSecond71(benchmark::State& state) {
  BenchHost host;
  BenchReader reader;
  IEffectsEngine* engine = nullptr;
  if (EffectsEngineFactory(&engine, &host, nullptr) != S_OK) {
    state.SkipWithError("engine");
    return;
  }
  engine->Configure(65, 65, 0, 0, 0xFFFFFFFF, 0, 0, 96000, 192000, 30);
  const EngineWaveFormat format{kWaveFormatPcm, 2, 48000, 192000, 4, 16, 0};
  IVoiceControl* source = nullptr;
  if (engine->Initialize(48000, 7, 0) != S_OK || host.output == nullptr ||
      engine->CreateStereoSource(&source, &reader, &format) != S_OK) {
    state.SkipWithError("initialize");
    engine->Release();
    return;
  }
  constexpr ULONG kFramesPerTick = 96;  // 2 ms at 48 kHz
  for (auto _ : state) {
    for (ULONG played = 0; played < 48000; played += kFramesPerTick) {
      engine->Service();
      host.output->Consume(kFramesPerTick);
    }
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  source->Release();
  reader.SetVoice(nullptr);
  engine->Shutdown();
  engine->Release();
}
BENCHMARK(BM_EngineRenderOneSecond71)->Unit(benchmark::kMillisecond);

}  // namespace
