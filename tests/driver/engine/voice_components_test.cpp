// The voice-effect components (CMagicVoice, CVoiceEffect) on 16-bit and
// 32-bit interleaved and float planar capture blocks: one block of latency
// for any call size, the 7/8 dry mix with a silent echo, the pitch of every
// preset and pitch-table entry measured by its spectral peak, every mode of
// the voice effect, the EAX 2.0 listener of the reverb mode, creation
// through the engine (failures reported as E_OUTOFMEMORY, never as success)
// and the busy event that keeps a disable out of a running block.
#include <gtest/gtest.h>
#include <ksim/clock.h>
#include <ksim/pool.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cmath>
#include <span>
#include <thread>
#include <vector>

#include "driver/effects/pitch/pitch_shifter.h"
#include "driver/engine/magic_voice.h"
#include "driver/engine/mic_echo_mixer.h"
#include "driver/engine/reverb_unit.h"
#include "driver/engine/voice_effect.h"
#include "tests/driver/engine/engine_test_support.h"
#include "tests/support/signal_generators.h"
#include "tests/support/signal_meters.h"
#include "tests/support/spectrum.h"

namespace {

constexpr ULONG kComponentBlock = 128;
constexpr double kComponentRate = 44100;
constexpr LONG kDb16PerDb = 65536;
constexpr LONG kSilentDb16 = -96 * kDb16PerDb;

std::vector<SHORT> StereoTone(double hz, size_t frames, double amplitude) {
  const ktest::Signal x = ktest::Sine(hz, kComponentRate, frames, amplitude);
  std::vector<SHORT> out(2 * frames);
  for (size_t i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = static_cast<SHORT>(std::lrint(x[i]));
  return out;
}

std::vector<SHORT> StereoNoise(size_t frames, uint32_t seed) {
  const ktest::Signal l = ktest::UniformNoise(frames, 30000.0, seed);
  const ktest::Signal r = ktest::UniformNoise(frames, 30000.0, seed + 1);
  std::vector<SHORT> out(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    out[2 * i] = static_cast<SHORT>(l[i]);
    out[2 * i + 1] = static_cast<SHORT>(r[i]);
  }
  return out;
}

// Feeds interleaved samples in calls of the given sizes (cycled).
template <class Process>
void Feed(std::vector<SHORT>& samples, const std::vector<ULONG>& sizes, Process process) {
  const size_t frames = samples.size() / 2;
  size_t done = 0, k = 0;
  while (done < frames) {
    ULONG n = sizes[k++ % sizes.size()];
    if (n > frames - done) n = static_cast<ULONG>(frames - done);
    ASSERT_EQ(process(samples.data() + 2 * done, n), S_OK);
    done += n;
  }
}

// Frequency of the strongest component of the left channel past its first second.
double PeakHz(const std::vector<SHORT>& stereo) {
  const size_t frames = stereo.size() / 2;
  const size_t start = static_cast<size_t>(kComponentRate);
  std::vector<double> left;
  for (size_t i = start; i < frames && left.size() < 65536; ++i) left.push_back(stereo[2 * i]);
  const auto spectrum = ktest::MagnitudeSpectrum(left, kComponentRate, ktest::Window::kBlackmanHarris);
  return ktest::LargestPeak(spectrum, 50, 5000).frequencyHz;
}

class VoiceComponentsTest : public enginetest::EngineTest {
 protected:
  void TearDown() override {
    if (magic != nullptr) { EXPECT_EQ(magic->Release(), 0u); }
    magic = nullptr;
    if (effect != nullptr) effect->Release();
    effect = nullptr;
    EngineTest::TearDown();
  }
  CMagicVoice* MakeMagic() {
    EXPECT_EQ(engine->CreateMagicVoice(&magic), S_OK);
    return static_cast<CMagicVoice*>(magic);
  }
  CVoiceEffect* MakeEffect() {
    EXPECT_EQ(engine->CreateVoiceEffect(&effect), S_OK);
    return static_cast<CVoiceEffect*>(effect);
  }
  IMagicVoice* magic = nullptr;
  IVoiceEffectControl* effect = nullptr;
};

// ---- Re-blocking and the dry mix --------------------------------------------------------

// Any call size returns the input of one 128-frame block earlier, here with
// the echo silenced and the mix flag set: (x * 7) >> 3, and for 32-bit
// samples the upper 16 bits of that, shifted back.
TEST_F(VoiceComponentsTest, InterleavedBlocksComeBackOneBlockLaterAtSevenEighths) {
  CMagicVoice* voice = MakeMagic();
  ASSERT_EQ(voice->Enable(1), S_OK);
  ASSERT_EQ(voice->SetEchoSwitch(1), S_OK);
  ASSERT_EQ(voice->SetEchoLevel(kSilentDb16), S_OK);
  EXPECT_EQ(voice->EchoMixer()->Volume(), 0);

  const size_t frames = kComponentBlock * 30;
  const std::vector<SHORT> in = StereoNoise(frames, 7);
  for (const std::vector<ULONG>& sizes : {std::vector<ULONG>{100, 28}, std::vector<ULONG>{1, 255, 37},
                                          std::vector<ULONG>{128}, std::vector<ULONG>{1000}}) {
    SCOPED_TRACE(testing::Message() << "first call " << sizes[0]);
    ASSERT_EQ(voice->Enable(0), S_OK);  // fresh planes: silence first
    ASSERT_EQ(voice->Enable(1), S_OK);
    std::vector<SHORT> out16 = in;
    Feed(out16, sizes, [&](SHORT* p, ULONG n) { return voice->ProcessInterleaved16(p, n, 1); });
    ASSERT_EQ(voice->Enable(0), S_OK);
    ASSERT_EQ(voice->Enable(1), S_OK);
    std::vector<LONG> in32(in.size()), out32(in.size());
    for (size_t i = 0; i < in.size(); ++i) in32[i] = static_cast<LONG>(in[i]) * 65536 + 0x1234;
    out32 = in32;
    std::vector<SHORT> dummy(in.size());
    size_t done = 0, k = 0;
    while (done < frames) {
      ULONG n = std::min<ULONG>(sizes[k++ % sizes.size()], static_cast<ULONG>(frames - done));
      ASSERT_EQ(voice->ProcessInterleaved32(out32.data() + 2 * done, n, 1), S_OK);
      done += n;
    }
    for (size_t i = 0; i < in.size(); ++i) {
      const LONG expected = i < 2 * kComponentBlock ? 0 : (in[i - 2 * kComponentBlock] * 7) >> 3;
      ASSERT_EQ(out16[i], expected) << "sample " << i;
      ASSERT_EQ(out32[i], expected * 65536) << "sample " << i;
    }
  }
}

// The float planar path of the voice effect: the same latency and 7/8 mix.
TEST_F(VoiceComponentsTest, FloatPlanarBlocksComeBackOneBlockLaterAtSevenEighths) {
  CVoiceEffect* fx = MakeEffect();
  ASSERT_EQ(fx->SetEchoLevel(kSilentDb16), S_OK);
  ASSERT_EQ(fx->SetEchoSwitch(1), S_OK);  // mode 3 (echo) from creation
  EXPECT_EQ(fx->EchoActive(), 1u);
  EXPECT_EQ(fx->EchoMixer()->Volume(), 0);
  const size_t frames = kComponentBlock * 20;
  const ktest::Signal l = ktest::WhiteNoise(frames, 5000.0, 1);
  const ktest::Signal r = ktest::WhiteNoise(frames, 5000.0, 2);
  std::vector<float> outL(l.begin(), l.end()), outR(r.begin(), r.end());
  for (size_t done = 0; done < frames;) {
    const ULONG n = std::min<ULONG>(done % 3 == 0 ? 77 : 300, static_cast<ULONG>(frames - done));
    ASSERT_EQ(fx->ProcessFloatPlanar(outL.data() + done, outR.data() + done, n, 1), S_OK);
    done += n;
  }
  for (size_t i = 0; i < frames; ++i) {
    const double el = i < kComponentBlock ? 0.0 : static_cast<float>(l[i - kComponentBlock]) * 0.875;
    const double er = i < kComponentBlock ? 0.0 : static_cast<float>(r[i - kComponentBlock]) * 0.875;
    ASSERT_NEAR(outL[i], el, 1e-3) << i;
    ASSERT_NEAR(outR[i], er, 1e-3) << i;
  }
}

// ---- Pitch ------------------------------------------------------------------------------

// Each voice-changer preset moves a 440 Hz tone by its semitones; its echo is
// silent (-96 dB), so the mixed output is the shifted tone at 7/8.
TEST_F(VoiceComponentsTest, MagicVoicePresetsShiftThePitchByTheirSemitones) {
  const std::vector<SHORT> tone = StereoTone(440.0, static_cast<size_t>(2.6 * kComponentRate), 9000.0);
  for (ULONG preset = 0; preset < CMagicVoice::kPresetCount; ++preset) {
    SCOPED_TRACE(testing::Message() << "preset " << preset);
    CMagicVoice* voice = MakeMagic();
    ASSERT_EQ(voice->SetPreset(preset), S_OK);
    ASSERT_EQ(voice->SetPresetMode(1), S_OK);
    ASSERT_EQ(voice->Enable(1), S_OK);
    EXPECT_EQ(voice->EchoMixer()->Volume(), 0);
    std::vector<SHORT> out = tone;
    Feed(out, {441}, [&](SHORT* p, ULONG n) { return voice->ProcessInterleaved16(p, n, 1); });
    const double expected = 440.0 * std::pow(2.0, CMagicVoice::kPresets[preset].Pitch / 12.0);
    const double measured = PeakHz(out);
    RecordProperty("magic_preset_" + std::to_string(preset) + "_hz", std::to_string(measured));
    EXPECT_NEAR(measured / expected, 1.0, 0.005) << measured << " Hz";
    EXPECT_EQ(magic->Release(), 0u);
    magic = nullptr;
  }
}

// Each pitch-table entry of the voice changer mode, with its room's echo on.
TEST_F(VoiceComponentsTest, VoiceChangerPitchTableShiftsThePitch) {
  const std::vector<SHORT> tone = StereoTone(440.0, static_cast<size_t>(2.6 * kComponentRate), 9000.0);
  for (ULONG index = 0; index < CVoiceEffect::kPitchCount; ++index) {
    SCOPED_TRACE(testing::Message() << "pitch index " << index);
    CVoiceEffect* fx = MakeEffect();
    ASSERT_EQ(fx->SetMode(kVoiceEffectChanger), S_OK);
    ASSERT_EQ(fx->SetPitchIndex(index), S_OK);
    ASSERT_EQ(fx->SetPitchSwitch(1), S_OK);
    ASSERT_EQ(fx->SetMagicSwitch(1), S_OK);
    EXPECT_EQ(fx->PitchActive(), 1u);
    EXPECT_EQ(fx->EchoActive(), 1u);
    std::vector<SHORT> out = tone;
    Feed(out, {256}, [&](SHORT* p, ULONG n) { return fx->ProcessInterleaved16(p, n, 1); });
    const double expected = 440.0 * std::pow(2.0, CVoiceEffect::kPitchTable[index] / 12.0);
    const double measured = PeakHz(out);
    RecordProperty("changer_index_" + std::to_string(index) + "_hz", std::to_string(measured));
    EXPECT_NEAR(measured / expected, 1.0, 0.005) << measured << " Hz";
    effect->Release();
    effect = nullptr;
  }
}

// ---- Modes of the voice effect ----------------------------------------------------------

// Wet energy (mix flag 0) of a noise burst followed by silence.
double WetEnergy(IVoiceEffectControl* fx) {
  std::vector<SHORT> in = StereoNoise(kComponentBlock * 40, 5);
  std::fill(in.begin() + 2 * kComponentBlock * 10, in.end(), 0);
  Feed(in, {128}, [&](SHORT* p, ULONG n) { return fx->ProcessInterleaved16(p, n, 0); });
  double e = 0.0;
  for (SHORT v : in) e += static_cast<double>(v) * v;
  return e;
}

// Every mode with its switches: what runs (pitch, echo) and that a component
// with nothing active leaves the caller's samples untouched (no delay).
TEST_F(VoiceComponentsTest, EveryModeRunsWhatItsSwitchesSay) {
  struct Case {
    const char* name;
    ULONG mode;
    ULONG reverb, magic, pitch, echo;
    ULONG pitchActive, echoActive;
  };
  const Case cases[] = {
      {"reverb on", kVoiceEffectReverb, 1, 0, 1, 1, 0, 1},
      {"reverb off", kVoiceEffectReverb, 0, 1, 1, 1, 0, 0},
      {"changer, room and pitch", kVoiceEffectChanger, 0, 1, 1, 0, 1, 1},
      {"changer, pitch only", kVoiceEffectChanger, 1, 0, 1, 1, 1, 0},
      {"changer off", kVoiceEffectChanger, 1, 0, 0, 1, 0, 0},
      {"echo on", kVoiceEffectEcho, 1, 1, 1, 1, 0, 1},
      {"echo off", kVoiceEffectEcho, 1, 1, 1, 0, 0, 0},
      {"mode 2 only stored", 2, 1, 1, 1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVoiceEffect* fx = MakeEffect();
    ASSERT_EQ(fx->SetEchoLevel(0), S_OK);
    // Mode 2 keeps the active words of the mode before it: start from all off.
    if (c.mode == 2) { ASSERT_EQ(fx->SetMode(kVoiceEffectReverb), S_OK); }
    ASSERT_EQ(fx->SetMode(c.mode), S_OK);
    ASSERT_EQ(fx->SetReverbSwitch(c.reverb), S_OK);
    ASSERT_EQ(fx->SetMagicSwitch(c.magic), S_OK);
    ASSERT_EQ(fx->SetPitchSwitch(c.pitch), S_OK);
    if (c.mode != 2) { ASSERT_EQ(fx->SetEchoSwitch(c.echo), S_OK); }
    EXPECT_EQ(fx->Mode(), c.mode);
    EXPECT_EQ(fx->PitchActive(), c.pitchActive);
    EXPECT_EQ(fx->EchoActive(), c.echoActive);
    if (c.echoActive && c.mode == kVoiceEffectEcho) { EXPECT_EQ(fx->EchoMixer()->Volume(), 0x4000); }
    if (c.echoActive || c.pitchActive) {
      // Without the mix flag the output is the effect alone: echo energy
      // only where the echo runs (the pitch shifter alone passes the voice).
      if (!c.pitchActive) { EXPECT_GT(WetEnergy(effect), 0.0); }
    } else {
      std::vector<SHORT> in = StereoNoise(kComponentBlock * 3, 8), out = in;
      Feed(out, {100}, [&](SHORT* p, ULONG n) { return effect->ProcessInterleaved16(p, n, 0); });
      EXPECT_EQ(out, in);
    }
    effect->Release();
    effect = nullptr;
  }
}

// The listener interface drives the echo mixer's reverb unit in reverb mode
// only; switching to reverb mode re-applies the stored environment.
TEST_F(VoiceComponentsTest, ListenerReachesTheReverbUnitInReverbModeOnly) {
  CVoiceEffect* fx = MakeEffect();
  IVoiceEffect* listener = nullptr;
  ASSERT_EQ(effect->QueryInterface(IID_IVoiceEffect, reinterpret_cast<void**>(&listener)), S_OK);
  EXPECT_EQ(static_cast<IUnknown*>(listener), ctx->VoiceEffectReverb);
  CReverbUnit* unit = fx->Reverb();
  ASSERT_EQ(unit, fx->EchoMixer()->ReverbUnit());

  // Mode 3: stored, the unit untouched.
  const ULONG hangar = 10;
  const LONG room = -2000;
  ASSERT_EQ(listener->SetEnvironment(&hangar), S_OK);
  ASSERT_EQ(listener->SetRoom(&room), S_OK);
  EXPECT_EQ(fx->ListenerRecord().Environment, hangar);
  EXPECT_EQ(fx->ListenerRecord().Room, room);
  EXPECT_EQ(unit->Eax2PendingMask(), 0u);
  EXPECT_EQ(listener->SetRoom(nullptr), E_INVALIDARG);

  // Reverb mode: the stored environment is loaded, committed and applied.
  ASSERT_EQ(effect->SetReverbSwitch(1), S_OK);
  ASSERT_EQ(effect->SetMode(kVoiceEffectReverb), S_OK);
  EXPECT_EQ(fx->EchoActive(), 1u);
  EXPECT_EQ(fx->EchoMixer()->Volume(), 0x4000);
  EXPECT_EQ(unit->GetEax2Record().Environment, hangar);
  EXPECT_FLOAT_EQ(unit->Block().DecayTime, kEaxEnvironmentPresets[hangar].DecayTime);

  // Field setters reach the unit; commit and update apply them.
  const FLOAT decay = 3.5f;
  ASSERT_EQ(listener->SetDecayTime(&decay), S_OK);
  EXPECT_EQ(unit->Eax2PendingMask(), kEax2DecayTime);
  ASSERT_EQ(listener->CommitDeferred(), S_OK);
  ASSERT_EQ(listener->UpdateListener(), S_OK);
  EXPECT_FLOAT_EQ(unit->Block().DecayTime, decay);
  EXPECT_GT(WetEnergy(effect), 0.0);

  // The whole record.
  EaxListenerRecord record = fx->ListenerRecord();
  record.Room = -500;
  ASSERT_EQ(listener->SetAllParameters(&record), S_OK);
  ASSERT_EQ(listener->CommitDeferred(), S_OK);
  ASSERT_EQ(listener->UpdateListener(), S_OK);
  EXPECT_EQ(unit->Block().Room, -500);
  listener->Release();
}

// ---- Parameters ---------------------------------------------------------------------------

TEST_F(VoiceComponentsTest, ParametersAreCheckedAndConverted) {
  CMagicVoice* voice = MakeMagic();
  ASSERT_EQ(voice->SetEchoLevel(13 * kDb16PerDb), S_OK);
  EXPECT_EQ(voice->EchoVolume(), 0xFFFF);
  ASSERT_EQ(voice->SetEchoLevel(0), S_OK);
  EXPECT_EQ(voice->EchoVolume(), 0x4000);
  EXPECT_EQ(voice->SetPreset(5), E_INVALIDARG);
  EXPECT_EQ(voice->SetPreset(0xFFFFFFFF), E_INVALIDARG);
  EXPECT_EQ(voice->SetPresetMode(2), E_INVALIDARG);
  EXPECT_EQ(voice->SetEchoEnvironment(nullptr), E_INVALIDARG);
  ASSERT_EQ(voice->SetPitchShift(30), S_OK);
  EXPECT_EQ(voice->PitchShift(), 12);
  // Preset mode 1 without a chosen preset applies none.
  ASSERT_EQ(voice->SetPresetMode(1), S_OK);
  EXPECT_EQ(voice->EchoSwitch(), 1u);
  EXPECT_EQ(voice->PitchSwitch(), 1u);
  // Mode -1 values reach the objects when they are made; mode 0 the echo volume only.
  ASSERT_EQ(voice->SetPresetMode(0), S_OK);
  EXPECT_EQ(voice->PitchSwitch(), 0u);
  ASSERT_EQ(voice->Enable(1), S_OK);
  EXPECT_EQ(voice->EchoMixer()->Volume(), 0x4000);
  EXPECT_EQ(voice->ProcessInterleaved16(nullptr, 4, 1), E_INVALIDARG);
  EXPECT_EQ(voice->ProcessPlanar16(nullptr, nullptr, 1), E_INVALIDARG);

  CVoiceEffect* fx = MakeEffect();
  EXPECT_EQ(fx->Mode(), kVoiceEffectEcho);
  EXPECT_EQ(fx->SetEnvironmentIndex(4), E_INVALIDARG);
  EXPECT_EQ(fx->SetPitchIndex(8), E_INVALIDARG);
  ASSERT_EQ(fx->SetPitchIndex(2), S_OK);
  ASSERT_EQ(fx->SetPitchSwitch(1), S_OK);
  ASSERT_EQ(fx->SetMode(kVoiceEffectChanger), S_OK);
  // SetShift applies at the next block: run one.
  std::vector<SHORT> block(2 * kComponentBlock, 100);
  ASSERT_EQ(fx->ProcessInterleaved16(block.data(), kComponentBlock, 1), S_OK);
  EXPECT_EQ(fx->PitchShifter()->AppliedShift(), 10);
}

// The planar 16-bit path of the magic voice runs in place with no delay.
TEST_F(VoiceComponentsTest, PlanarSixteenBitRunsInPlace) {
  CMagicVoice* voice = MakeMagic();
  std::vector<SHORT> l(kComponentBlock, 1000), r(kComponentBlock, -1000);
  ASSERT_EQ(voice->ProcessPlanar16(l.data(), r.data(), 1), S_OK);  // off: untouched
  EXPECT_EQ(l[0], 1000);
  ASSERT_EQ(voice->Enable(1), S_OK);
  ASSERT_EQ(voice->SetEchoSwitch(1), S_OK);
  ASSERT_EQ(voice->SetEchoLevel(kSilentDb16), S_OK);
  ASSERT_EQ(voice->ProcessPlanar16(l.data(), r.data(), 1), S_OK);
  for (ULONG i = 0; i < kComponentBlock; ++i) {
    ASSERT_EQ(l[i], (1000 * 7) >> 3);
    ASSERT_EQ(r[i], (-1000 * 7) >> 3);
  }
}

// ---- Creation and failures ------------------------------------------------------------------

TEST_F(VoiceComponentsTest, EnablingTwiceMakesTheObjectsOnce) {
  CMagicVoice* voice = MakeMagic();
  EXPECT_EQ(voice->PitchShifter(), nullptr);
  ASSERT_EQ(voice->Enable(1), S_OK);
  CPitchShifter* shifter = voice->PitchShifter();
  CMicEchoMixer* echo = voice->EchoMixer();
  ASSERT_NE(shifter, nullptr);
  const size_t blocks = ksim::LivePoolBlocks();
  ASSERT_EQ(voice->Enable(1), S_OK);
  EXPECT_EQ(voice->PitchShifter(), shifter);
  EXPECT_EQ(voice->EchoMixer(), echo);
  EXPECT_EQ(ksim::LivePoolBlocks(), blocks);
  ASSERT_EQ(voice->Enable(0), S_OK);
  EXPECT_EQ(voice->PitchShifter(), nullptr);
  EXPECT_EQ(voice->Enabled(), 0u);
}

// Every allocation of creation and enabling made to fail in turn: the
// failure is E_OUTOFMEMORY with a null interface (or the component off),
// nothing stays allocated and the engine keeps no listener.
TEST_F(VoiceComponentsTest, FailedCreationIsReportedAsFailure) {
  struct Step {
    const char* name;
    std::function<HRESULT()> run;
    std::function<void()> check;
    std::function<void()> undo;
  };
  CMagicVoice* enabled = MakeMagic();
  const Step steps[] = {
      {"CreateVoiceEffect",
       [&] { return engine->CreateVoiceEffect(&effect); },
       [&] {
         EXPECT_EQ(effect, nullptr);
         EXPECT_EQ(ctx->VoiceEffectReverb, nullptr);
       },
       [&] {
         effect->Release();
         effect = nullptr;
         ctx->VoiceEffectReverb->Release();
         ctx->VoiceEffectReverb = nullptr;
       }},
      {"CreateMagicVoice",
       [&] {
         IMagicVoice* v = nullptr;
         const HRESULT hr = engine->CreateMagicVoice(&v);
         if (SUCCEEDED(hr)) v->Release();
         else EXPECT_EQ(v, nullptr);
         return hr;
       },
       [] {}, [] {}},
      {"IMagicVoice::Enable",
       [&] { return enabled->Enable(1); },
       [&] {
         EXPECT_EQ(enabled->Enabled(), 0u);
         EXPECT_EQ(enabled->PitchShifter(), nullptr);
       },
       [&] { enabled->Enable(0); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    bool succeeded = false;
    for (uint64_t n = 1; n < 300 && !succeeded; ++n) {
      const uint64_t mark = ksim::PoolMark();
      const uint64_t failedBefore = ksim::PoolAllocationsFailed();
      ksim::FailNthAllocation(n);
      const HRESULT hr = step.run();
      const bool faultHit = ksim::PoolAllocationsFailed() != failedBefore;
      ksim::ClearPoolFaults();
      if (SUCCEEDED(hr)) {
        EXPECT_EQ(hr, S_OK);
        EXPECT_FALSE(faultHit) << "allocation " << n << " failed but creation succeeded";
        succeeded = !faultHit;
        step.undo();
        continue;
      }
      EXPECT_EQ(hr, E_OUTOFMEMORY) << "allocation " << n;
      step.check();
      EXPECT_EQ(ksim::LivePoolBlocks(mark), 0u) << ksim::PoolLeakReport(mark);
    }
    EXPECT_TRUE(succeeded);
  }
  // `enabled` is `magic`, released by TearDown.
}

// The engine keeps the newest component's listener: an older component
// lives on while its caller holds it and goes when released.
TEST_F(VoiceComponentsTest, EngineKeepsTheNewestListener) {
  IVoiceEffectControl* first = nullptr;
  ASSERT_EQ(engine->CreateVoiceEffect(&first), S_OK);
  IUnknown* firstListener = ctx->VoiceEffectReverb;
  ASSERT_NE(firstListener, nullptr);
  CVoiceEffect* second = MakeEffect();
  EXPECT_EQ(ctx->VoiceEffectReverb, static_cast<IUnknown*>(second->Listener()));
  EXPECT_NE(ctx->VoiceEffectReverb, firstListener);
  EXPECT_EQ(first->Release(), 0u);  // the engine let go of it
  // `effect` is released by TearDown; the engine releases its listener last.
}

// ---- The busy event --------------------------------------------------------------------------

// A block in progress (event 2 cleared) holds Enable(0) until it ends.
TEST_F(VoiceComponentsTest, DisableWaitsForTheBlockInProgress) {
  CMagicVoice* voice = MakeMagic();
  ASSERT_EQ(voice->Enable(1), S_OK);
  PKEVENT busy = ctx->Event(kEngineEventVoiceEffect);
  ASSERT_NE(busy, nullptr);
  KeClearEvent(busy);
  ksim::SetClockMode(ksim::ClockMode::Stepped);
  std::atomic<bool> returned{false};
  PETHREAD disabler = ksim::StartMachineThread([&] {
    voice->Enable(0);
    returned = true;
  });
  ASSERT_NE(disabler, nullptr);
  ksim::Advance(std::chrono::milliseconds(30));  // the disabler runs until it blocks on the event
  EXPECT_FALSE(returned.load());
  EXPECT_NE(voice->PitchShifter(), nullptr);
  KeSetEvent(busy, 0, FALSE);
  KeWaitForSingleObject(disabler, Executive, KernelMode, FALSE, nullptr);
  ObDereferenceObject(disabler);
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(voice->PitchShifter(), nullptr);
}

// Two threads: one processes capture blocks without pause, the other
// enables, disables and changes parameters. A disable never frees what a
// running block uses (the sanitizer build checks every access), and every
// block comes back whole.
TEST_F(VoiceComponentsTest, ReconfigurationStaysOutOfRunningBlocks) {
  CMagicVoice* voice = MakeMagic();
  CVoiceEffect* fx = MakeEffect();
  ASSERT_EQ(voice->SetEchoSwitch(1), S_OK);
  ASSERT_EQ(voice->SetPitchSwitch(1), S_OK);
  ASSERT_EQ(voice->Enable(1), S_OK);
  ASSERT_EQ(fx->SetEchoSwitch(1), S_OK);
  std::atomic<bool> stop{false};
  std::atomic<ULONG> blocks{0};
  std::thread capture([&] {
    std::vector<SHORT> buffer = StereoNoise(kComponentBlock * 4, 3);
    std::vector<float> l(kComponentBlock * 2, 100.0f), r(kComponentBlock * 2, -100.0f);
    while (!stop.load()) {
      EXPECT_EQ(voice->ProcessInterleaved16(buffer.data(), kComponentBlock * 3 + 17, 1), S_OK);
      EXPECT_EQ(fx->ProcessInterleaved16(buffer.data(), kComponentBlock * 2, 1), S_OK);
      EXPECT_EQ(fx->ProcessFloatPlanar(l.data(), r.data(), kComponentBlock + 5, 1), S_OK);
      blocks.fetch_add(1);
    }
  });
  for (int round = 0; round < 60; ++round) {
    ASSERT_EQ(voice->Enable(round & 1), S_OK);
    voice->SetPitchShift(round % 25 - 12);
    voice->SetEchoLevel(-(round % 20) * kDb16PerDb);
    voice->SetPreset(round % 5);
    fx->SetMode(round % 4);
    fx->SetMagicSwitch(round & 1);
    fx->SetPitchSwitch((round >> 1) & 1);
    fx->SetEnvironmentIndex(round % 4);
    fx->SetEchoLevel(-(round % 30) * kDb16PerDb);
    const ULONG seen = blocks.load();
    while (blocks.load() < seen + 2) std::this_thread::yield();
  }
  stop = true;
  capture.join();
  EXPECT_GE(blocks.load(), 120u);
  EXPECT_EQ(KeReadStateEvent(ctx->Event(kEngineEventVoiceEffect)), 1);
}

}  // namespace
