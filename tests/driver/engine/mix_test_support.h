// Shared pieces of the mix-graph tests: a synthetic voice port (tones or a
// constant per channel, generated at the voice's rate from a frame counter),
// a recording sink, fake effect modules A and C that apply a known gain, and a
// fixture that runs bus blocks the way the engine's tick does.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "driver/engine/effect_modules.h"
#include "driver/engine/fx_mix_bus.h"
#include "driver/engine/stream_interfaces.h"
#include "tests/driver/engine/engine_test_support.h"

namespace mixtest {

// Counts references without freeing: the test owns these objects.
template <class Base>
class TestOwned : public Base {
 public:
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  ULONG refs = 0;
};

// A voice port that renders per-channel tones: channel c carries
// amplitude[c] * sin(2 pi frequency[c] n / rate), or the constant
// amplitude[c] when frequency[c] is 0, n counting the frames rendered so far.
class FakeVoicePort : public TestOwned<IVoicePort> {
 public:
  FakeVoicePort(double rate, ULONG channels, double frequency, double amplitude)
      : rate_(rate), channels_(channels), frequency_(channels, frequency), amplitude_(channels, amplitude) {}
  // Lets go of the mix input, as a voice does when it gives up its resources.
  ~FakeVoicePort() { Connect(nullptr); }

  void SetChannel(ULONG channel, double frequency, double amplitude) {
    frequency_[channel] = frequency;
    amplitude_[channel] = amplitude;
  }
  float Sample(ULONG channel, uint64_t frame) const {
    if (frequency_[channel] == 0.0) return static_cast<float>(amplitude_[channel]);
    const double phase = 2.0 * std::numbers::pi * frequency_[channel] * static_cast<double>(frame) / rate_;
    return static_cast<float>(amplitude_[channel] * std::sin(phase));
  }

  STDMETHODIMP QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP Render(void* destination, ULONG frames, ULONG) override {
    if (channels_ == 1) {
      float* out = static_cast<float*>(destination);
      for (ULONG i = 0; i < frames; ++i) out[i] = Sample(0, framesRendered + i);
    } else {
      float* const* planes = static_cast<float* const*>(destination);
      for (ULONG c = 0; c < channels_; ++c) {
        if (planes[c] == nullptr) continue;
        for (ULONG i = 0; i < frames; ++i) planes[c][i] = Sample(c, framesRendered + i);
      }
    }
    framesRendered += frames;
    ++renderCalls;
    return S_OK;
  }
  STDMETHODIMP Connect(IVoiceControl* consumerIn) override {
    if (consumer != nullptr) {
      if (consumer3D != nullptr) consumer3D->Release();
      consumer->Release();
      consumer = nullptr;
      consumer3D = nullptr;
    }
    if (consumerIn == nullptr) return S_OK;
    consumer = consumerIn;
    consumer->AddRef();
    ++connects;
    if (wants3D) return consumer->QueryInterface(IID_IMixInput3D, reinterpret_cast<void**>(&consumer3D));
    return connectResult;
  }
  STDMETHODIMP Reserved5() override { return kStreamNotImplemented; }
  STDMETHODIMP Reserved6() override { return kStreamNotImplemented; }
  STDMETHODIMP Reserved7() override { return kStreamNotImplemented; }
  STDMETHODIMP RenderTriple(float* mono, float* left, float* right, ULONG frames) override {
    for (ULONG i = 0; i < frames; ++i) {
      left[i] = Sample(0, framesRendered + i);
      right[i] = Sample(channels_ > 1 ? 1 : 0, framesRendered + i);
      mono[i] = (left[i] + right[i]) * 0.5f;
    }
    framesRendered += frames;
    ++renderCalls;
    return S_OK;
  }
  STDMETHODIMP Reserved9() override { return kStreamNotImplemented; }
  STDMETHODIMP Reserved10() override { return kStreamNotImplemented; }

  IVoiceControl* consumer = nullptr;
  IMixInput3D* consumer3D = nullptr;
  bool wants3D = false;
  HRESULT connectResult = S_OK;
  uint64_t framesRendered = 0;
  ULONG renderCalls = 0;
  ULONG connects = 0;

 private:
  double rate_;
  ULONG channels_;
  std::vector<double> frequency_;
  std::vector<double> amplitude_;
};

// A bus's consumer: records the stream-control calls, answers a queued
// position and a room.
class FakeSink : public TestOwned<IStreamControl> {
 public:
  STDMETHODIMP QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(NTSTATUS) Play() override {
    ++plays;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) Stop() override {
    ++stops;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) EndBlock() override {
    ++endBlocks;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetPosition(PULONG out) override {
    *out = position;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) SetLead(ULONG frames) override {
    lead = frames;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(BOOL) IsConnected(ULONG frames) override {
    lastRoomAsked = frames;
    return room;
  }

  ULONG plays = 0, stops = 0, endBlocks = 0, lead = 0, position = 0, lastRoomAsked = 0;
  BOOL room = 1;
};

// Effect modules that multiply every plane by a known gain and record what
// the bus asks of them.
class FakeSpectralModule : public CCaptureSpectralModule {
 public:
  int Init(ULONG, ULONG, ULONG, ULONG) override { return 1; }
  void SetClarity(LONG v) override { paramA = v; ++setsA; }
  void SetSuppression(LONG v) override { paramB = v; ++setsB; }
  LONG GetClarity() override { return paramA; }
  LONG GetSuppression() override { return paramB; }
  int Process(float* const* out, ULONG outChannels, float* const* in, ULONG inChannels, ULONG frames) override {
    EXPECT_EQ(in, out);
    EXPECT_EQ(inChannels, outChannels);
    for (ULONG c = 0; c < outChannels; ++c) {
      for (ULONG i = 0; i < frames; ++i) out[c][i] = in[c][i] * gain;
    }
    ++processed;
    return 0;
  }
  void Destroy() override { ++destroyed; }

  float gain = 0.25f;
  LONG paramA = 0, paramB = 0;
  ULONG setsA = 0, setsB = 0, processed = 0, destroyed = 0;
};

class FakeVoiceModule : public CCaptureVoiceModule {
 public:
  int Init(ULONG, ULONG, ULONG, ULONG) override { return 1; }
  void SetExcite(LONG v) override { param = v; ++sets; }
  LONG GetExcite() override { return param; }
  int Process(float* const* out, ULONG outChannels, float* const* in, ULONG inChannels, ULONG frames) override {
    for (ULONG c = 0; c < outChannels && c < inChannels; ++c) {
      for (ULONG i = 0; i < frames; ++i) out[c][i] = in[c][i] * gain;
    }
    ++processed;
    return 0;
  }
  void Destroy() override { ++destroyed; }

  float gain = 0.5f;
  LONG param = 0;
  ULONG sets = 0, processed = 0, destroyed = 0;
};

// The factory table the tests install: hands out the current fakes (or
// nothing while `refuse` is set) and counts the requests.
struct FakeModuleFactory {
  static inline FakeSpectralModule* spectral = nullptr;
  static inline FakeVoiceModule* voice = nullptr;
  static inline bool refuse = false;
  static inline ULONG requestsA = 0, requestsC = 0;
  static inline ULONG lastRate = 0, lastChannels = 0;

  static int CreateA(ULONG rate, ULONG channels, CCaptureSpectralModule** out) {
    ++requestsA;
    lastRate = rate;
    lastChannels = channels;
    *out = refuse ? nullptr : spectral;
    return 1;
  }
  static int CreateC(ULONG rate, ULONG channels, CCaptureVoiceModule** out) {
    ++requestsC;
    lastRate = rate;
    lastChannels = channels;
    *out = refuse ? nullptr : voice;
    return 1;
  }
  static void Reset() {
    spectral = nullptr;
    voice = nullptr;
    refuse = false;
    requestsA = requestsC = 0;
    lastRate = lastChannels = 0;
  }
  static constexpr EngineEffectModules kTable = {CreateA, CreateC};
};

inline EngineWaveFormat PcmFormat(ULONG rate, ULONG channels, ULONG bits = 16) {
  EngineWaveFormat f{};
  f.FormatTag = kWaveFormatPcm;
  f.Channels = static_cast<USHORT>(channels);
  f.SamplesPerSec = rate;
  f.BitsPerSample = static_cast<USHORT>(bits);
  f.BlockAlign = static_cast<USHORT>(channels * bits / 8);
  f.AvgBytesPerSec = rate * f.BlockAlign;
  return f;
}

// An engine (for its settings) plus helpers to build buses and run blocks.
class MixTest : public enginetest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    FakeModuleFactory::Reset();
    StoreWord(settings->RateStageCount, 6);
    StoreWord(settings->OutputLatencyMs, 30);
    ctx->StreamRate = 48000;
  }
  void TearDown() override {
    for (CFxMixBus* bus : buses_) bus->Release();
    buses_.clear();
    ctx->UseEffectModules(nullptr);
    EngineTest::TearDown();
  }

  // A bus with a sink attached; released by TearDown.
  CFxMixBus* MakeBus(ULONG rate, ULONG channels, ULONG kind, IStreamControl* sinkIn = nullptr) {
    CFxMixBus* bus = CFxMixBus::Create();
    EXPECT_NE(bus, nullptr);
    EXPECT_EQ(bus->Init(ctx, rate, channels, 0, kind), S_OK);
    bus->AttachSink(sinkIn != nullptr ? sinkIn : &sink);
    buses_.push_back(bus);
    return bus;
  }

  // Connects a port and starts its input (unless told not to) at unity
  // gain on every plane. The port holds the input.
  IVoiceControl* Connect(CFxMixBus* bus, FakeVoicePort& port, ULONG rate, ULONG channels, ULONG is3D = 0,
                         ULONG speakerConfig = 0, bool play = true) {
    const EngineWaveFormat format = PcmFormat(rate, channels);
    IVoiceControl* input = nullptr;
    EXPECT_EQ(bus->ConnectVoice(&input, &port, &format, is3D, speakerConfig), S_OK);
    if (input == nullptr) return nullptr;
    input->SetChannelVolume(-1, 0x10000);
    if (play) input->Play();
    input->Release();
    return input;
  }

  // One engine tick for a bus: the main bus's two passes, or one pass of a
  // voice bus, as the engine's service loop runs them.
  static void RunBlock(CFxMixBus* bus) {
    if (bus->Kind() == kMainNode) {
      bus->ProcessBlock(kStageNewPass | kStage2DPass, 128);
      bus->ProcessBlock(kStageNodePass, 128);
    } else if (bus->Kind() == kVoiceNode44k) {
      bus->ProcessBlock(kStageNewPass | kStage3DPass, 128);
    } else {
      bus->ProcessBlock(kStageNewPass | kStageNodePass, 128);
    }
  }

  // Runs `blocks` ticks and returns the own-tier output: planes in the
  // order PullBlock8 gives (L, R, Ls, Rs, C, LFE, Lb, Rb).
  static std::vector<std::vector<double>> Render(CFxMixBus* bus, size_t blocks) {
    std::vector<std::vector<double>> out(8);
    std::vector<float> planes(8 * 1024);
    float* p[8];
    for (int c = 0; c < 8; ++c) p[c] = planes.data() + c * 1024;
    for (size_t b = 0; b < blocks; ++b) {
      RunBlock(bus);
      const ULONG frames = bus->OwnFrames();
      bus->PullBlock8(p, frames, nullptr);
      for (int c = 0; c < 8; ++c) out[c].insert(out[c].end(), p[c], p[c] + frames);
    }
    return out;
  }

  FakeSink sink;
  std::vector<CFxMixBus*> buses_;
};

}  // namespace mixtest
