// Voices end to end: client streams of every width, channel count and rate
// played through the engine and measured on the output; pitch after
// SetFrequency, volumes and channel volumes, format changes while playing,
// the formats that would overrun a staging buffer; and the render kernels'
// arithmetic (interpolation rounding per width, placement, fold-downs).
#include <gtest/gtest.h>
#include <ksim/files.h>

#include <cmath>
#include <numbers>
#include <cstring>
#include <span>
#include <vector>

#include "driver/engine/fx_voice.h"
#include "driver/engine/graph_node.h"
#include "driver/engine/wdm_driver_context.h"
#include "tests/driver/engine/engine_fakes.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/signal_meters.h"
#include "tests/support/spectrum.h"

namespace {

using enginefakes::FakeRenderObject;
using enginefakes::FakeVoiceReader;
using enginefakes::PcmFormat;
using enginefakes::RecordingEngineHost;

constexpr ULONG kOutputRate = 48000;

// Full scale of the fake reader's samples at the engine's 16-bit plane scale.
double FullScale(ULONG bits) {
  switch (bits) {
    case 8: return 127.0 * 256.0;
    case 16: return 32767.0;
    case 24: return 8388607.0 / 256.0;
    default: return 2147483647.0 / 65536.0;
  }
}

// A client stream of raw bytes: the given frames once, then silence.
class RawReader : public enginefakes::TestOwnedObject<IVoiceReader> {
 public:
  RawReader(std::vector<uint8_t> bytes, ULONG blockAlign) : bytes_(std::move(bytes)), blockAlign_(blockAlign) {}
  ~RawReader() { SetVoice(nullptr); }
  STDMETHODIMP_(NTSTATUS) Read(PVOID destination, ULONG frames, ULONG) override {
    auto* out = static_cast<uint8_t*>(destination);
    for (size_t i = 0; i < static_cast<size_t>(frames) * blockAlign_; ++i) {
      out[i] = offset_ < bytes_.size() ? bytes_[offset_] : 0;
      ++offset_;
    }
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) SetVoice(IVoiceControl* voice) override {
    if (voice_ != nullptr) voice_->Release();
    voice_ = voice;
    if (voice_ != nullptr) voice_->AddRef();
    return STATUS_SUCCESS;
  }

 private:
  std::vector<uint8_t> bytes_;
  ULONG blockAlign_;
  size_t offset_ = 0;
  IVoiceControl* voice_ = nullptr;
};

template <class T>
std::vector<uint8_t> Bytes(std::initializer_list<T> values) {
  std::vector<uint8_t> out(values.size() * sizeof(T));
  std::memcpy(out.data(), values.begin(), out.size());
  return out;
}

class VoiceTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    ksim::UseTemporaryStateFolder();
    ASSERT_EQ(EffectsEngineFactory(&engine, &host, nullptr), S_OK);
    ctx = CWdmDriverContext::FromInterface(engine);
    ASSERT_EQ(engine->Configure(65, 65, 0, 0, 0xFFFFFFFF, 0, 0, 96000, 192000, 30), S_OK);
  }
  void TearDown() override {
    for (IVoiceControl* v : voices) v->Release();
    voices.clear();
    readers.clear();
    if (engine != nullptr) {
      EXPECT_EQ(engine->Release(), 0u);
    }
    engine = nullptr;
    ksim::RemoveTemporaryStateFolder();
    KernelTest::TearDown();
  }

  // The miniport sets the device's channel count before the first Initialize.
  void Start(ULONG speakerConfig, ULONG outputChannels) {
    ASSERT_EQ(engine->SetOutputChannels(outputChannels), S_OK);
    ASSERT_EQ(engine->Initialize(kOutputRate, speakerConfig, 0), S_OK);
    ASSERT_EQ(ctx->OutputChannels, outputChannels);
  }

  // A reader with a tone on channel 0 only (others silent), kept by the fixture.
  FakeVoiceReader& Reader(const EngineWaveFormat& format, double frequency, double amplitude) {
    readers.push_back(std::make_unique<FakeVoiceReader>(format, frequency, amplitude));
    FakeVoiceReader& r = *readers.back();
    for (ULONG c = 1; c < format.Channels; ++c) r.amplitude[c] = 0.0;
    return r;
  }

  IVoiceControl* Create(FakeVoiceReader& reader, ULONG is3D = 0) {
    IVoiceControl* voice = nullptr;
    EXPECT_EQ(engine->CreateBuffer(&voice, &reader, &reader.format, is3D, 0, nullptr), S_OK);
    if (voice != nullptr) voices.push_back(voice);
    return voice;
  }

  void Run(ULONG ticks) {
    for (ULONG t = 0; t < ticks; ++t) {
      EXPECT_EQ(engine->Service(), S_OK);
      if (FakeRenderObject* out = host.Output()) out->Consume(kOutputRate / 500);
    }
  }

  // Plays `ticks` more 2 ms ticks and returns what they put on one output channel.
  std::vector<double> Capture(ULONG channel, ULONG ticks) {
    FakeRenderObject* out = host.Output();
    const size_t before = out->played.size() / out->frameBytes;
    Run(ticks);
    std::vector<double> all = out->PlayedChannel16(channel);
    return std::vector<double>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  }

  static double PeakHz(std::span<const double> x) {
    const ktest::Spectrum s = ktest::MagnitudeSpectrum(x, kOutputRate, ktest::Window::kBlackmanHarris);
    return ktest::LargestPeak(s, 20.0).frequencyHz;
  }

  RecordingEngineHost host;
  IEffectsEngine* engine = nullptr;
  CWdmDriverContext* ctx = nullptr;
  std::vector<IVoiceControl*> voices;
  std::vector<std::unique_ptr<FakeVoiceReader>> readers;
};

// ---- End to end ---------------------------------------------------------------------------

struct FormatCase {
  ULONG bits, channels, rate;
};

// Every width, 1 to 8 channels, 8 to 192 kHz: a 1 kHz tone on the client's
// first channel comes out on the left output at its level and pitch, clean.
TEST_F(VoiceTest, FormatsPlayAtTheirPitchAndLevel) {
  const FormatCase cases[] = {
      {8, 1, 8000},   {16, 1, 11025}, {24, 1, 22050}, {32, 1, 44100}, {8, 2, 48000},   {16, 2, 96000},
      {24, 2, 192000}, {32, 2, 32000}, {16, 3, 44100}, {8, 4, 48000},  {24, 5, 48000},  {16, 6, 48000},
      {8, 6, 44100},  {8, 3, 22050},  {32, 7, 96000}, {16, 8, 48000}, {24, 8, 192000},
  };
  Start(4, 8);  // stereo speakers
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bits << "-bit " << c.channels << " ch " << c.rate << " Hz");
    FakeVoiceReader& reader = Reader(PcmFormat(c.rate, c.channels, c.bits), 1000.0, 0.5);
    IVoiceControl* voice = Create(reader);
    ASSERT_NE(voice, nullptr);
    ASSERT_EQ(voice->Play(), S_OK);
    Run(40);
    const std::vector<double> left = Capture(0, 100);  // 0.2 s
    ASSERT_GE(left.size(), 9000u);
    const std::span<const double> x(left.data() + 1000, 8000);
    // The step (16.16, of which 12 fraction bits are kept) is the rate ratio
    // to within 0.01 % at these rates; the tone comes out at exactly the pitch
    // the step gives.
    const CFxVoice* v = CFxVoice::FromInterface(voice);
    const double ratio = static_cast<double>(v->Step) * v->MixRate() / 65536.0 / c.rate;
    EXPECT_NEAR(ratio, 1.0, 1e-4);
    const double hz = 1000.0 * ratio;
    // Linear interpolation between source samples droops by sinc^2(f / rate)
    // when the step has a fraction; a step of whole frames reads samples as they are.
    const double u = std::numbers::pi * 1000.0 / c.rate;
    const double droopDb = (v->Step & 0xFFFF) != 0 ? 20.0 * std::log10(std::pow(std::sin(u) / u, 2.0)) : 0.0;
    EXPECT_NEAR(ktest::ToneLevelDb(x, hz, kOutputRate, 0.5 * FullScale(c.bits)), droopDb, 0.25);
    // Clean apart from the interpolator's images, which fold down from
    // rate - 1 kHz (about -34 dB for an 8 kHz client).
    const double limit = c.rate < 16000 ? -28.0 : c.bits == 8 ? -38.0 : -45.0;
    EXPECT_LT(ktest::ThdPlusNoise(x, hz, kOutputRate).ratioDb, limit);
    EXPECT_EQ(voice->Stop(), S_OK);
    Run(10);
  }
}

// Pitch at every client rate, measured as the tone's phase drift over 0.8 s:
// flat by exactly what the step loses: it keeps 12 fraction bits, so 32000 /
// 44100 plays as 2972 / 4096 (51.9 ppm flat) and 64000 / 48000 as 5461 / 4096.
TEST_F(VoiceTest, EveryClientRatePlaysWithinOneStepUnitOfItsPitch) {
  Start(4, 8);
  for (ULONG rate : {8000u, 11025u, 16000u, 22050u, 24000u, 32000u, 44100u, 48000u, 64000u, 88200u, 96000u,
                     176400u, 192000u}) {
    SCOPED_TRACE(rate);
    FakeVoiceReader& reader = Reader(PcmFormat(rate, 1, 16), 1000.0, 0.5);
    IVoiceControl* voice = Create(reader);
    ASSERT_NE(voice, nullptr);
    ASSERT_EQ(voice->Play(), S_OK);
    Run(20);
    const std::vector<double> left = Capture(0, 500);  // 1 s
    constexpr size_t kWindow = 4800, kApart = 38400;
    auto phaseAt = [&](size_t at) {
      return ktest::MeasureTone(std::span<const double>(left.data() + at, kWindow), 1000.0, kOutputRate).phaseRad;
    };
    const double first = phaseAt(0), last = phaseAt(kApart);
    // 1 kHz advances a whole number of cycles in 0.8 s: what is left is the error.
    const double drift = std::remainder(last - first, 2.0 * std::numbers::pi);
    const double ppm = drift / (2.0 * std::numbers::pi * 1000.0 * kApart / kOutputRate) * 1e6;
    const double exactStep = 4096.0 * rate / CFxVoice::FromInterface(voice)->MixRate();
    const double stepPpm = (std::floor(exactStep) / exactStep - 1.0) * 1e6;
    EXPECT_NEAR(ppm, stepPpm, 0.5);
    EXPECT_EQ(voice->Stop(), S_OK);
    Run(10);
  }
}

// SetFrequency changes the pitch by the ratio to the client rate.
TEST_F(VoiceTest, SetFrequencyScalesThePitch) {
  Start(4, 8);
  FakeVoiceReader& reader = Reader(PcmFormat(48000, 1, 16), 1000.0, 0.5);
  IVoiceControl* voice = Create(reader);
  ASSERT_NE(voice, nullptr);
  ASSERT_EQ(voice->Play(), S_OK);
  const struct {
    ULONG frequency;
    double expectHz;
  } steps[] = {{48000, 1000.0}, {24000, 500.0}, {72000, 1500.0}, {60000, 1250.0}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.frequency);
    EXPECT_EQ(voice->SetFrequency(s.frequency), S_OK);
    Run(20);
    const std::vector<double> left = Capture(0, 100);
    const std::span<const double> x(left.data(), 8192);
    EXPECT_NEAR(PeakHz(x), s.expectHz, 2.0);
    EXPECT_NEAR(ktest::ToneLevelDb(x, s.expectHz, kOutputRate, 0.5 * 32767.0), 0.0, 0.3);
  }
}

// Volumes: the pair sets left and right; a channel volume sets one channel;
// an index beyond the voice's channels is refused and changes nothing.
TEST_F(VoiceTest, VolumesAndChannelVolumesAreMeasuredOnTheOutput) {
  Start(4, 8);
  FakeVoiceReader& reader = Reader(PcmFormat(48000, 2, 16), 1000.0, 0.5);
  reader.amplitude[1] = 0.5;
  reader.frequency[1] = 1500.0;
  IVoiceControl* voice = Create(reader);
  ASSERT_NE(voice, nullptr);
  ASSERT_EQ(voice->Play(), S_OK);
  const LONG pair[2] = {0x8000, 0x4000};
  EXPECT_EQ(voice->SetVolume(pair), S_OK);
  Run(20);
  std::vector<double> l = Capture(0, 60), r = Capture(1, 0);
  r = host.Output()->PlayedChannel16(1);
  r.erase(r.begin(), r.end() - static_cast<std::ptrdiff_t>(l.size()));
  const double ref = 0.5 * 32767.0;
  EXPECT_NEAR(ktest::ToneLevelDb(l, 1000.0, kOutputRate, ref), -6.02, 0.1);
  EXPECT_NEAR(ktest::ToneLevelDb(r, 1500.0, kOutputRate, ref), -12.04, 0.1);

  EXPECT_EQ(voice->SetChannelVolume(1, 0x2000), S_OK);
  EXPECT_EQ(voice->SetChannelVolume(2, 0x10000), E_INVALIDARG);
  EXPECT_EQ(voice->SetChannelVolume(8, 0x10000), E_INVALIDARG);
  Run(20);
  l = Capture(0, 60);
  r = host.Output()->PlayedChannel16(1);
  r.erase(r.begin(), r.end() - static_cast<std::ptrdiff_t>(l.size()));
  EXPECT_NEAR(ktest::ToneLevelDb(l, 1000.0, kOutputRate, ref), -6.02, 0.1);
  EXPECT_NEAR(ktest::ToneLevelDb(r, 1500.0, kOutputRate, ref), -18.06, 0.1);

  // -1 sets every channel; a zero gain is kept as 1 (about -96 dB), not 0.
  EXPECT_EQ(voice->SetChannelVolume(-1, 0), S_OK);
  CFxVoice* v = CFxVoice::FromInterface(voice);
  EXPECT_EQ(v->ChannelVolume[0], 1u);
  EXPECT_EQ(v->ChannelVolume[1], 1u);
  Run(20);
  l = Capture(0, 60);
  EXPECT_LT(ktest::ToneLevelDb(l, 1000.0, kOutputRate, ref), -80.0);
}

// A format change while playing is refused and changes nothing; after Stop it
// is taken, and the next Play plays the stream at the new rate.
TEST_F(VoiceTest, FormatChangeWhilePlayingIsRefused) {
  Start(4, 8);
  FakeVoiceReader& reader = Reader(PcmFormat(48000, 1, 16), 1000.0, 0.5);
  IVoiceControl* voice = Create(reader);
  ASSERT_NE(voice, nullptr);
  IVoiceOutput* output = nullptr;
  ASSERT_EQ(voice->QueryInterface(IID_IVoiceOutput, reinterpret_cast<void**>(&output)), S_OK);
  ASSERT_EQ(voice->Play(), S_OK);
  Run(20);
  const EngineWaveFormat slower = PcmFormat(24000, 1, 16);
  EXPECT_EQ(output->SetFormat(&slower), static_cast<HRESULT>(0x88780032));
  CFxVoice* v = CFxVoice::FromInterface(voice);
  EXPECT_EQ(v->Format.Format.SamplesPerSec, 48000u);
  EXPECT_TRUE(voice->IsConnected(0));

  EXPECT_EQ(voice->Stop(), S_OK);
  EXPECT_EQ(output->SetFormat(&slower), S_OK);
  EXPECT_EQ(v->Format.Format.SamplesPerSec, 24000u);
  EXPECT_EQ(v->Frequency, 24000u);
  ASSERT_EQ(voice->Play(), S_OK);
  Run(20);
  const std::vector<double> left = Capture(0, 100);
  // The 48 kHz tone read as 24 kHz sounds an octave lower.
  EXPECT_NEAR(PeakHz(std::span<const double>(left.data(), 8192)), 500.0, 2.0);
  // An unplayable format is refused after Stop too.
  EXPECT_EQ(voice->Stop(), S_OK);
  EngineWaveFormat bad = PcmFormat(48000, 2, 16);
  bad.BlockAlign = 64;
  EXPECT_EQ(output->SetFormat(&bad), static_cast<HRESULT>(0x8878000A));
  output->Release();
}

// Creation rules, including the formats whose frames would not fit the
// staging buffer: a block align larger than channels x width is refused; an
// 8-bit multichannel voice gets 8-bit kernels of its own and plays cleanly.
TEST_F(VoiceTest, CreationRefusesFormatsItCannotPlaySafely) {
  Start(4, 8);
  struct {
    EngineWaveFormat format;
    ULONG is3D;
    HRESULT expect;
  } cases[] = {
      {PcmFormat(48000, 2, 12), 0, static_cast<HRESULT>(0x8878000A)},
      {PcmFormat(48000, 9, 16), 0, static_cast<HRESULT>(0x8878000A)},
      {PcmFormat(48000, 1, 24), 1, static_cast<HRESULT>(0x8878000A)},
      {PcmFormat(48000, 4, 16), 1, static_cast<HRESULT>(0x8878000A)},
      {PcmFormat(0, 2, 16), 0, S_OK},  // the rate is not a creation rule: a voice that never advances
      {PcmFormat(250000, 2, 16), 0, S_OK},
      {PcmFormat(48000, 2, 16), 1, S_OK},
  };
  for (auto& c : cases) {
    FakeVoiceReader& reader = Reader(c.format, 1000.0, 0.5);
    IVoiceControl* voice = nullptr;
    EXPECT_EQ(engine->CreateBuffer(&voice, &reader, &c.format, c.is3D, 0, nullptr), c.expect);
    EXPECT_EQ(voice == nullptr, FAILED(c.expect));
    if (voice != nullptr) voices.push_back(voice);
  }
  EngineWaveFormat overrun = PcmFormat(48000, 2, 16);
  overrun.BlockAlign = 32;  // the reader would copy 32 bytes per 4-byte staging frame
  FakeVoiceReader& r1 = Reader(PcmFormat(48000, 2, 16), 1000.0, 0.5);
  IVoiceControl* voice = nullptr;
  EXPECT_EQ(engine->CreateBuffer(&voice, &r1, &overrun, 0, 0, nullptr), static_cast<HRESULT>(0x8878000A));
  EXPECT_EQ(voice, nullptr);
  // Multichannel sources: 16/24/32 bits with 6 or 8 channels only.
  const EngineWaveFormat eightBitSix = PcmFormat(48000, 6, 8);
  EXPECT_EQ(engine->CreateMultichannelSource(&voice, &r1, &eightBitSix, nullptr), static_cast<HRESULT>(0x8878000A));
  const EngineWaveFormat fourChannel = PcmFormat(48000, 4, 16);
  EXPECT_EQ(engine->CreateMultichannelSource(&voice, &r1, &fourChannel, nullptr), static_cast<HRESULT>(0x8878000A));
  const EngineWaveFormat threeChannel = PcmFormat(48000, 3, 16);
  EXPECT_EQ(engine->CreateStereoVoice(&voice, &r1, &threeChannel, nullptr), static_cast<HRESULT>(0x8878000A));

  // 8-bit, 8 channels through CreateBuffer: staged one byte per sample and
  // rendered by the 8-bit kernel (the sanitizer build checks the buffer bounds).
  FakeVoiceReader& eight = Reader(PcmFormat(44100, 8, 8), 1000.0, 0.5);
  IVoiceControl* wide = Create(eight);
  ASSERT_NE(wide, nullptr);
  CFxVoice* v = CFxVoice::FromInterface(wide);
  EXPECT_EQ(v->StagingBytes, v->StagingFrames * 8u);
  ASSERT_EQ(wide->Play(), S_OK);
  Run(40);
  const std::vector<double> left = Capture(0, 100);
  EXPECT_NEAR(ktest::ToneLevelDb(std::span<const double>(left.data() + 1000, 8000), 1000.0, kOutputRate,
                                 0.5 * FullScale(8)),
              0.0, 0.25);
}

// On an eight-channel output a six-channel voice keeps each channel on its
// own speaker: distinct tones per channel come out where they belong.
TEST_F(VoiceTest, SixChannelVoiceKeepsItsChannelsOnAnEightChannelOutput) {
  Start(7, 8);
  const EngineWaveFormat format = PcmFormat(48000, 6, 16);
  // Client order L, R, C, LFE, Ls, Rs; output order L, R, C, LFE, Ls, Rs, Lb, Rb.
  const double tones[6] = {600.0, 900.0, 1200.0, 60.0, 1500.0, 1800.0};
  // A buffer voice goes to the six-channel bus whole; a multichannel source is
  // split: its front pair through the stereo bus, the rest to the main mix.
  for (ULONG kind : {CFxVoice::kKindBuffer, CFxVoice::kKindMultichannel}) {
    SCOPED_TRACE(kind);
    readers.push_back(std::make_unique<FakeVoiceReader>(format, 0.0, 0.0));
    FakeVoiceReader& reader = *readers.back();
    for (int c = 0; c < 6; ++c) {
      reader.frequency[c] = tones[c];
      reader.amplitude[c] = 0.25;
    }
    IVoiceControl* voice = nullptr;
    if (kind == CFxVoice::kKindBuffer) {
      ASSERT_EQ(engine->CreateBuffer(&voice, &reader, &format, 0, 0, nullptr), S_OK);
    } else {
      ASSERT_EQ(engine->CreateMultichannelSource(&voice, &reader, &format, nullptr), S_OK);
    }
    voices.push_back(voice);
    ASSERT_EQ(voice->Play(), S_OK);
    Run(60);
    FakeRenderObject* out = host.Output();
    ASSERT_EQ(out->format.Channels, 8u);
    const size_t before = out->played.size() / out->frameBytes;
    Run(100);
    for (ULONG c : {0u, 1u, 2u, 4u, 5u}) {
      SCOPED_TRACE(c);
      const std::vector<double> all = out->PlayedChannel16(c);
      const std::span<const double> x(all.data() + before, 8192);
      // Its own tone at its level; the others far below it.
      const double own = ktest::ToneLevelDb(x, tones[c], kOutputRate, 0.25 * 32767.0);
      EXPECT_NEAR(own, 0.0, 0.5);
      for (ULONG o : {0u, 1u, 2u, 4u, 5u}) {
        if (o != c) {
          EXPECT_LT(ktest::ToneLevelDb(x, tones[o], kOutputRate, 0.25 * 32767.0), own - 40.0);
        }
      }
    }
    EXPECT_EQ(voice->Stop(), S_OK);
    Run(20);
  }
}

// A 3D voice while the EAX 2.0 listener reverb is on: it renders through its
// reverb send node as well as its mix input, and still plays at its pitch.
TEST_F(VoiceTest, ThreeDimensionalVoiceFeedsTheReverbSend) {
  Start(4, 8);
  ASSERT_EQ(ctx->UseEaxListener(), S_OK);
  FakeVoiceReader& reader = Reader(PcmFormat(22050, 1, 16), 1000.0, 0.5);
  IVoiceControl* voice = Create(reader, 1);
  ASSERT_NE(voice, nullptr);
  ASSERT_EQ(voice->Play(), S_OK);
  CFxVoice* v = CFxVoice::FromInterface(voice);
  EXPECT_EQ(v->UsesSpatialNode, 1);
  ASSERT_NE(v->GraphNode, nullptr);
  ASSERT_NE(v->SourceUnit, nullptr);
  EXPECT_NE(v->GraphNode->State() & kNodeRunning, 0u);
  Run(40);
  const std::vector<double> left = Capture(0, 100);
  const double ratio = static_cast<double>(v->Step) * v->MixRate() / 65536.0 / 22050.0;
  EXPECT_NEAR(PeakHz(std::span<const double>(left.data(), 8192)), 1000.0 * ratio, 2.0);
  EXPECT_EQ(voice->Stop(), S_OK);
  EXPECT_EQ(v->GraphNode->State() & kNodeRunning, 0u);
  EXPECT_EQ(ctx->PauseCount.load(), 0);
}

// ---- Kernels ------------------------------------------------------------------------------

class VoiceKernelTest : public VoiceTest {
 protected:
  // A voice on the given raw bytes, connected but not played: the test calls
  // its render entries itself.
  CFxVoice* Make(const EngineWaveFormat& format, std::vector<uint8_t> bytes, ULONG kind = CFxVoice::kKindBuffer,
                 const EngineWaveFormatExtensible* extensible = nullptr) {
    raw.push_back(std::make_unique<RawReader>(std::move(bytes), format.BlockAlign));
    IVoiceControl* voice = nullptr;
    const EngineWaveFormat* f = extensible != nullptr ? &extensible->Format : &format;
    HRESULT hr = E_FAIL;
    switch (kind) {
      case CFxVoice::kKindBuffer: hr = engine->CreateBuffer(&voice, raw.back().get(), f, 0, 0, nullptr); break;
      case CFxVoice::kKindMultichannel:
        hr = engine->CreateMultichannelSource(&voice, raw.back().get(), f, nullptr);
        break;
      default: hr = engine->CreateStereoVoice(&voice, raw.back().get(), f, nullptr); break;
    }
    EXPECT_EQ(hr, S_OK);
    if (voice == nullptr) return nullptr;
    voices.push_back(voice);
    return CFxVoice::FromInterface(voice);
  }
  void TearDown() override {
    for (IVoiceControl* v : voices) v->Release();
    voices.clear();
    raw.clear();
    VoiceTest::TearDown();
  }
  std::vector<std::unique_ptr<RawReader>> raw;
};

TEST_F(VoiceKernelTest, HalfSpeedInterpolatesAndKeepsTheLastSample) {
  Start(4, 8);
  CFxVoice* v = Make(PcmFormat(44100, 1, 16), Bytes<int16_t>({0, 100, 200, 300, 400, 500, 600, 700, 800}));
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->MixFormat.Format.Channels, 1u);
  v->SetFrequency(22050);  // step 0x8000
  float out[5];
  v->Render(out, 5);
  EXPECT_EQ(v->Step, 0x8000u);
  const float expect[5] = {0, 50, 100, 150, 200};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], expect[i]) << i;
  // Five half steps consume two frames and leave the fraction for the next call.
  EXPECT_EQ(v->FracPosition, 0x8000u);
  v->Render(out, 2);
  EXPECT_EQ(out[0], 250.0f);
  EXPECT_EQ(out[1], 300.0f);
}

TEST_F(VoiceKernelTest, UnitStepCopiesWithoutInterpolation) {
  Start(4, 8);
  CFxVoice* v = Make(PcmFormat(44100, 1, 8), {0x80, 0x00, 0xFF, 0x81, 0x7F});
  ASSERT_NE(v, nullptr);
  float out[5];
  v->Render(out, 5);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], -32768.0f);
  EXPECT_EQ(out[2], 32512.0f);
  EXPECT_EQ(out[3], 256.0f);
  EXPECT_EQ(out[4], -256.0f);
  EXPECT_EQ(v->StagedFrames, 4u);  // need = 5 + 4 frames staged, 5 consumed
}

TEST_F(VoiceKernelTest, TwentyFourBitSamplesAtSixteenBitScale) {
  Start(4, 8);
  CFxVoice* v = Make(PcmFormat(44100, 1, 24), {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x00, 0x01, 0x00});
  ASSERT_NE(v, nullptr);
  float out[3];
  v->Render(out, 3);
  EXPECT_EQ(out[0], -32768.0f);
  EXPECT_EQ(out[1], 32767.99609375f);
  EXPECT_EQ(out[2], 1.0f);
}

// -1.5 rounds toward zero in the fixed layouts and toward minus infinity in
// the mapped ones; an unplaced mapped channel goes at half level to both sides.
TEST_F(VoiceKernelTest, SixteenBitRoundingPerLayout) {
  Start(7, 8);
  // Stereo (fixed): frames (-1, -3), (-2, -4) at half speed.
  CFxVoice* fixed = Make(PcmFormat(44100, 2, 16), Bytes<int16_t>({-1, -3, -2, -4}));
  ASSERT_NE(fixed, nullptr);
  fixed->SetFrequency(22050);
  float mono[2], l[2], r[2];
  fixed->RenderTriple(mono, l, r, 2);
  EXPECT_EQ(l[1], -1.0f);  // -1.5 -> -1
  EXPECT_EQ(r[1], -3.0f);  // -3.5 -> -3

  // Three channels (always mapped): L, R, C from mask 0 — and -1.5 -> -2.
  CFxVoice* mapped = Make(PcmFormat(44100, 3, 16), Bytes<int16_t>({-1, -3, 7, -2, -4, 9}));
  ASSERT_NE(mapped, nullptr);
  ASSERT_EQ(mapped->StandardLayout, 0);
  ASSERT_EQ(mapped->MixFormat.Format.Channels, 6u);
  mapped->SetFrequency(22050);
  std::vector<float> planes(6 * 2, 99.0f);
  float* p[6];
  for (int c = 0; c < 6; ++c) p[c] = planes.data() + 2 * c;
  mapped->Render(p, 2);
  EXPECT_EQ(p[0][1], -2.0f);  // L: -1.5 -> -2
  EXPECT_EQ(p[1][1], -4.0f);  // R: -3.5 -> -4
  EXPECT_EQ(p[4][1], 8.0f);   // C
  EXPECT_EQ(p[2][0], 0.0f);   // no channel on the sides: written silent
}

TEST_F(VoiceKernelTest, ChannelMaskMapsAndUnplacedChannelsSplitToTheSides) {
  Start(7, 8);
  EngineWaveFormatExtensible ext{};
  ext.Format = PcmFormat(44100, 5, 16);
  ext.Format.FormatTag = kWaveFormatExtensible;
  ext.Format.ExtraSize = 22;
  ext.ValidBitsPerSample = 16;
  ext.ChannelMask = 0x60F;  // L, R, C, LFE, side pair: five channels take L, R, C, LFE, Ls
  CFxVoice* v = Make(ext.Format, Bytes<int16_t>({1000, 2000, 3000, 4000, 5000}), CFxVoice::kKindBuffer, &ext);
  ASSERT_NE(v, nullptr);
  const LONG expectMap[5] = {0, 1, 4, 5, 2};
  for (int j = 0; j < 5; ++j) EXPECT_EQ(v->ChannelMap[j], expectMap[j]) << j;

  ext.ChannelMask = 0x107;  // L, R, C, back centre -> half to each side
  ext.Format = PcmFormat(44100, 4, 16);
  ext.Format.FormatTag = kWaveFormatExtensible;
  ext.Format.ExtraSize = 22;
  CFxVoice* w = Make(ext.Format, Bytes<int16_t>({1000, 2000, 3000, 4001}), CFxVoice::kKindBuffer, &ext);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->StandardLayout, 0);
  EXPECT_EQ(w->ChannelMap[3], -1);
  std::vector<float> planes(6, 0.0f);
  float* p[6];
  for (int c = 0; c < 6; ++c) p[c] = planes.data() + c;
  w->Render(p, 1);
  EXPECT_EQ(p[0][0], 1000.0f);
  EXPECT_EQ(p[1][0], 2000.0f);
  EXPECT_EQ(p[4][0], 3000.0f);
  EXPECT_EQ(p[2][0], 2000.0f);  // 4001 >> 1
  EXPECT_EQ(p[3][0], 2000.0f);

  // Two channels on one plane: the back left and half the back centre share Ls.
  ext.ChannelMask = 0x117;
  ext.Format = PcmFormat(44100, 5, 16);
  ext.Format.FormatTag = kWaveFormatExtensible;
  ext.Format.ExtraSize = 22;
  CFxVoice* x = Make(ext.Format, Bytes<int16_t>({1000, 2000, 3000, 4000, 5001}), CFxVoice::kKindBuffer, &ext);
  ASSERT_NE(x, nullptr);
  std::fill(planes.begin(), planes.end(), -1.0f);
  x->Render(p, 1);
  EXPECT_EQ(p[2][0], 6500.0f);  // 4000 + 5001 >> 1
  EXPECT_EQ(p[3][0], 2500.0f);
}

// An eight-channel voice on a six-channel output folds its back pair into the
// side pair: 0.424 x side + 0.369304 x near back + 0.20776 x far back.
TEST_F(VoiceKernelTest, BackPairFoldsIntoTheSidesOnSixChannels) {
  Start(6, 6);
  ASSERT_EQ(ctx->OutputChannels, 6u);
  CFxVoice* v = Make(PcmFormat(48000, 8, 16), Bytes<int16_t>({0, 0, 0, 0, 1000, 0, 1000, 0}));
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->MixFormat.Format.Channels, 6u);
  std::vector<float> planes(8, -1.0f);
  float* p[8];
  for (int c = 0; c < 8; ++c) p[c] = planes.data() + c;
  v->Render(p, 1);
  EXPECT_FLOAT_EQ(p[2][0], 793.304f);
  EXPECT_FLOAT_EQ(p[3][0], 207.76f);
  EXPECT_EQ(p[6][0], -1.0f);  // Lb and Rb are not written
  EXPECT_EQ(p[7][0], -1.0f);
}

// A 7-channel voice on eight channels: the back centre on both back planes at
// full level; channel volumes beyond its channels are refused.
TEST_F(VoiceKernelTest, SevenChannelBackCentreAndItsChannelVolume) {
  Start(7, 8);
  CFxVoice* v = Make(PcmFormat(48000, 7, 16), Bytes<int16_t>({1, 2, 3, 4, 5, 6, 700}));
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->MixFormat.Format.Channels, 8u);
  std::vector<float> planes(8, -1.0f);
  float* p[8];
  for (int c = 0; c < 8; ++c) p[c] = planes.data() + c;
  v->Render(p, 1);
  // Planes L, R, Ls, Rs, C, LFE, Lb, Rb.
  const float expect[8] = {1, 2, 5, 6, 3, 4, 700, 700};
  for (int c = 0; c < 8; ++c) EXPECT_EQ(p[c][0], expect[c]) << c;

  EXPECT_EQ(v->SetChannelVolume(6, 0x4000), S_OK);
  EXPECT_EQ(v->ChannelVolume[6], 0x4000u);
  EXPECT_EQ(v->SetChannelVolume(7, 0x1000), E_INVALIDARG);
  EXPECT_EQ(v->ChannelVolume[7], 0xFFFFu);
}

// A six-channel voice on a stereo mix reaches the two-plane entry: it is
// folded to the pair (centre and sides at -3 dB), never read as stereo frames.
TEST_F(VoiceKernelTest, WideVoiceOnAStereoMixFoldsToThePair) {
  Start(4, 8);
  ctx->OutputChannels = 2;  // a two-channel mix, as the bus choice sees it
  CFxVoice* v = Make(PcmFormat(48000, 6, 16), Bytes<int16_t>({1000, 2000, 3000, 4000, 5000, 6000}));
  ctx->OutputChannels = 8;
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->MixFormat.Format.Channels, 2u);
  float mono[1], l[1], r[1];
  v->RenderTriple(mono, l, r, 1);
  EXPECT_NEAR(l[0], 1000.0 + 0.70710678 * (3000.0 + 5000.0), 0.01);
  EXPECT_NEAR(r[0], 2000.0 + 0.70710678 * (3000.0 + 6000.0), 0.01);
  EXPECT_FLOAT_EQ(mono[0], (l[0] + r[0]) * 0.5f);
}

// The step: frequency x doppler over the mix rate, capped at the engine's
// maximum voice frequency (never below the client's own rate) and at 10.0.
TEST_F(VoiceKernelTest, StepIsCappedWithoutOverflow) {
  Start(4, 8);
  CFxVoice* v = Make(PcmFormat(11025, 1, 16), Bytes<int16_t>({0}));
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->MixRate(), 11025u);
  float out[4];
  v->SetFrequency(22050);
  v->Render(out, 4);
  EXPECT_EQ(v->Step, 0x20000u);
  v->SetFrequency(4000000000u);  // stored as given; 0x1000 x 4e9 would wrap 32 bits
  EXPECT_EQ(v->Frequency, 4000000000u);
  v->Render(out, 4);
  // Capped at the engine's 96 kHz maximum voice frequency (8.7 x 11025 Hz).
  EXPECT_EQ(v->Step, (96000u * 4096 / 11025) << 4);
  ctx->ConfigWord8 = 400000;  // with a higher maximum the cap is 10.0
  v->SetFrequency(199999);
  v->Render(out, 4);
  EXPECT_EQ(v->Step, 0xA0000u);
  ctx->ConfigWord8 = 96000;
  // A 192 kHz client on an engine configured for 96 kHz voices still plays at its rate.
  CFxVoice* fast = Make(PcmFormat(192000, 2, 16), Bytes<int16_t>({0, 0}));
  ASSERT_NE(fast, nullptr);
  float m[4], a[4], b[4];
  fast->RenderTriple(m, a, b, 4);
  EXPECT_EQ(fast->Step, (192000u / fast->MixRate()) << 16);
}

// Stereo to one 16-bit mono plane: each channel interpolated and truncated,
// the sum halved toward zero; 8-bit samples centred on 128 first.
TEST_F(VoiceKernelTest, StereoToSixteenBitMono) {
  Start(4, 8);
  CFxVoice* v16 = Make(PcmFormat(44100, 2, 16), Bytes<int16_t>({100, 101, -100, 0, 3, -2}));
  ASSERT_NE(v16, nullptr);
  v16->SetFrequency(22050);  // half steps
  SHORT out[4] = {};
  ASSERT_EQ(v16->RenderStereoToMono16(out, 4), 4u);
  EXPECT_EQ(out[0], 100);  // (100 + 101) / 2
  EXPECT_EQ(out[1], 25);   // (0 + 50.5 -> 50) / 2
  EXPECT_EQ(out[2], -50);
  EXPECT_EQ(out[3], -24);  // (-48.5 -> -48, -1) / 2
  CFxVoice* v8 = Make(PcmFormat(44100, 2, 8), {0x00, 0x81, 0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80});
  ASSERT_NE(v8, nullptr);
  ASSERT_EQ(v8->RenderStereoToMono16(out, 2), 2u);
  EXPECT_EQ(out[0], (-32768 + 256) / 2);
  EXPECT_EQ(out[1], 32512);
  SHORT none[1] = {7};
  EXPECT_EQ(Make(PcmFormat(44100, 1, 16), Bytes<int16_t>({1}))->RenderStereoToMono16(none, 1), 0u);
  EXPECT_EQ(none[0], 7);
}

TEST_F(VoiceKernelTest, UnpackPairsAndZeroFloats) {
  const ULONG words[4] = {0xFFFF0001u, 0, 0x80007FFFu, 0};
  float a[3] = {9, 9, 9}, b[3] = {9, 9, 9};
  CFxVoice::UnpackPairs(words, 4, a, b, 2, 1);  // stride 4 halves: every second word
  EXPECT_EQ(a[0], 9.0f);
  EXPECT_EQ(a[1], 1.0f);
  EXPECT_EQ(b[1], -1.0f);
  EXPECT_EQ(a[2], 32767.0f);
  EXPECT_EQ(b[2], -32768.0f);
  CFxVoice::ZeroFloats(a, 2, 1);
  EXPECT_EQ(a[0], 9.0f);
  EXPECT_EQ(a[1], 0.0f);
  EXPECT_EQ(a[2], 0.0f);
}

// ---- State ------------------------------------------------------------------------------------

TEST_F(VoiceTest, PlayStopStatesAndPosition) {
  Start(4, 8);
  FakeVoiceReader& reader = Reader(PcmFormat(44100, 2, 16), 1000.0, 0.5);
  IVoiceControl* voice = Create(reader);
  ASSERT_NE(voice, nullptr);
  CFxVoice* v = CFxVoice::FromInterface(voice);
  EXPECT_EQ(reader.voice, voice);  // the stream keeps the voice
  EXPECT_EQ(v->PlayState, 0);
  EXPECT_EQ(v->VoiceManagerState, 1);
  EXPECT_TRUE(voice->IsConnected(0));
  EXPECT_EQ(voice->Play(), S_OK);
  EXPECT_EQ(v->PlayState, 1);
  EXPECT_EQ(v->VoiceManagerState, 0);
  EXPECT_EQ(ctx->PauseCount.load(), 0);
  EXPECT_EQ(voice->Stop(), S_OK);
  EXPECT_EQ(v->PlayState, 2);
  EXPECT_EQ(v->VoiceManagerState, 1);
  EXPECT_EQ(ctx->PauseCount.load(), 0);
  // Only 3D voices answer the property interface.
  void* p = nullptr;
  EXPECT_EQ(voice->QueryInterface(IID_IVoice3D, &p), E_NOINTERFACE);
  ULONG position = 7;
  EXPECT_EQ(voice->GetPosition(&position), S_OK);
  v->Evict();
  EXPECT_EQ(voice->GetPosition(&position), E_NOTIMPL);
  EXPECT_EQ(position, v->StagingBytes);
}

TEST_F(VoiceTest, ThreeDimensionalMixParameters) {
  Start(4, 8);
  FakeVoiceReader& reader = Reader(PcmFormat(48000, 2, 16), 1000.0, 0.5);
  IVoiceControl* voice = Create(reader, 1);
  ASSERT_NE(voice, nullptr);
  CFxVoice* v = CFxVoice::FromInterface(voice);
  void* p = nullptr;
  EXPECT_EQ(voice->QueryInterface(IID_IVoice3D, &p), S_OK);
  static_cast<IUnknown*>(p)->Release();
  ASSERT_EQ(voice->Play(), S_OK);
  EXPECT_EQ(v->MixRate(), 44100u);  // 3D voices of 48 kHz mix at 44.1 kHz
  // Effective rate kept within 100 Hz .. 100 kHz.
  v->Frequency = 200000;
  v->UpdateMixParameters();
  EXPECT_EQ(v->DopplerFactor, 32768u);
  v->Frequency = 50;
  v->UpdateMixParameters();
  EXPECT_EQ(v->DopplerFactor, 131072u);
}

}  // namespace
