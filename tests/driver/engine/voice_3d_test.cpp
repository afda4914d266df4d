// 3D voices end to end: DirectSound 3D buffer and listener properties sent
// through a voice's IVoice3D, measured on the engine's output: interaural
// delay and left-right balance from the position, distance rolloff, Doppler
// pitch of moving sources and listeners, sound cones, and deferred EAX
// buffer settings that change the sound only when committed.
#include <gtest/gtest.h>
#include <ksim/files.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "driver/engine/fx_3d_properties.h"
#include "driver/engine/fx_voice.h"
#include "driver/engine/source_reverb_unit.h"
#include "driver/engine/wdm_driver_context.h"
#include "tests/driver/engine/engine_fakes.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/signal_meters.h"

namespace {

using enginefakes::FakeRenderObject;
using enginefakes::FakeVoiceReader;
using enginefakes::PcmFormat;
using enginefakes::RecordingEngineHost;

// The engine runs at the 3D voices' mix rate, so delays come out in whole samples.
constexpr ULONG kVoice3dRate = 44100;
constexpr ULONG kKey = 7;
constexpr double kVoice3dAmplitude = 0.5;
const double kReference = kVoice3dAmplitude * 32767.0;

class Voice3DTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    ksim::UseTemporaryStateFolder();
    ASSERT_EQ(EffectsEngineFactory(&engine, &host, nullptr), S_OK);
    ctx = CWdmDriverContext::FromInterface(engine);
    ASSERT_EQ(engine->Configure(65, 65, 0, 0, 0xFFFFFFFF, 0, 0, 96000, 192000, 30), S_OK);
  }
  void TearDown() override {
    if (voice3d != nullptr) voice3d->Release();
    if (voice != nullptr) voice->Release();
    reader.reset();
    if (engine != nullptr) {
      EXPECT_EQ(engine->Release(), 0u);
    }
    ksim::RemoveTemporaryStateFolder();
    KernelTest::TearDown();
  }

  // A stereo output at 44.1 kHz (stereo speakers) and one playing mono 3D
  // voice with a tone, heard by listener kKey.
  void Start(double toneHz) {
    ASSERT_EQ(engine->SetOutputChannels(8), S_OK);
    ASSERT_EQ(engine->Initialize(kVoice3dRate, 4, 0), S_OK);
    reader = std::make_unique<FakeVoiceReader>(PcmFormat(kVoice3dRate, 1, 16), toneHz, kVoice3dAmplitude);
    ASSERT_EQ(engine->CreateBuffer(&voice, reader.get(), &reader->format, 1, 0, nullptr), S_OK);
    ASSERT_EQ(voice->QueryInterface(IID_IVoice3D, reinterpret_cast<void**>(&voice3d)), S_OK);
    ASSERT_EQ(SetValue<ULONG>(PROPSETID_Engine3DListener, 8, 1), S_OK);
    ASSERT_EQ(voice->Play(), S_OK);
  }

  HRESULT Set(const GUID& set, ULONG id, const void* value, ULONG size) {
    const EnginePropertyRequest q = {set, id, 0, kKey};
    return voice3d->EngineSetProperty(&q, nullptr, nullptr, value, size);
  }
  template <typename T>
  HRESULT SetValue(const GUID& set, ULONG id, T value) {
    return Set(set, id, &value, sizeof(value));
  }
  HRESULT SetVector(const GUID& set, ULONG id, float x, float y, float z) {
    const float v[3] = {x, y, z};
    return Set(set, id, v, sizeof(v));
  }

  void Run(ULONG ticks) {
    for (ULONG t = 0; t < ticks; ++t) {
      ASSERT_EQ(engine->Service(), S_OK);
      if (FakeRenderObject* out = host.Output()) out->Consume(kVoice3dRate / 500 + 1);
    }
  }
  // Lets a change settle (crossfades, pitch), then captures both channels.
  struct Stereo {
    std::vector<double> left, right;
  };
  Stereo Capture(ULONG ticks = 100) {
    Run(20);
    FakeRenderObject* out = host.Output();
    const size_t before = out->played.size() / out->frameBytes;
    Run(ticks);
    Stereo s;
    s.left = out->PlayedChannel16(0);
    s.right = out->PlayedChannel16(1);
    s.left.erase(s.left.begin(), s.left.begin() + static_cast<std::ptrdiff_t>(before));
    s.right.erase(s.right.begin(), s.right.begin() + static_cast<std::ptrdiff_t>(before));
    return s;
  }
  static double LevelDb(const std::vector<double>& x, double hz) {
    return ktest::ToneLevelDb(x, hz, kVoice3dRate, kReference, ktest::Window::kBlackmanHarris);
  }
  // Frequency of a clean tone from its rising zero crossings (interpolated
  // between samples): whole periods over the time they span.
  static double ToneHz(const std::vector<double>& x) {
    double first = -1.0, last = -1.0;
    int periods = -1;
    for (size_t i = 1; i < x.size(); ++i) {
      if (x[i - 1] < 0.0 && x[i] >= 0.0) {
        const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
        if (first < 0.0) first = t;
        last = t;
        ++periods;
      }
    }
    return periods > 0 ? periods * kVoice3dRate / (last - first) : 0.0;
  }

  RecordingEngineHost host;
  IEffectsEngine* engine = nullptr;
  CWdmDriverContext* ctx = nullptr;
  std::unique_ptr<FakeVoiceReader> reader;
  IVoiceControl* voice = nullptr;
  IVoice3D* voice3d = nullptr;
};

// The position sets which ear hears the source first and by how much (the
// interaural delay table at 44.1 kHz: |azimuth| / 3 indexes it), and how the
// voice pair is split between the ears: the near ear keeps x = (a + 45) / 90
// of the gain up to 44 degrees, all of it beyond, the far ear the rest.
TEST_F(Voice3DTest, PositionGivesInterauralDelayAndBalance) {
  constexpr double kHz = 250.0;  // a period of 176 samples: the phase reads delays up to 88 unambiguously
  Start(kHz);
  const struct {
    float x, z;
    double leftLagSamples;  // left ear behind the right ear
    double leftMinusRightDb;
  } cases[] = {
      {0.0f, 1.0f, 0.0, 0.0},                                   // straight ahead
      {2.0f, 3.0f, 10.0, 20.0 * std::log10(15.0 / 75.0)},       // 30 degrees right
      {-2.0f, 3.0f, -10.0, 20.0 * std::log10(75.0 / 15.0)},     // 30 degrees left
      {14.0f, 15.0f, 14.0, 20.0 * std::log10(3.0 / 87.0)},      // 42 degrees right
      {-14.0f, 15.0f, -14.0, 20.0 * std::log10(87.0 / 3.0)},    // 42 degrees left
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "source at (" << c.x << ", 0, " << c.z << ")");
    ASSERT_EQ(SetVector(PROPSETID_Engine3DBuffer, 1, c.x, 0.0f, c.z), S_OK);
    const Stereo s = Capture();
    const ktest::ToneReading l = ktest::MeasureTone(s.left, kHz, kVoice3dRate, ktest::Window::kBlackmanHarris);
    const ktest::ToneReading r = ktest::MeasureTone(s.right, kHz, kVoice3dRate, ktest::Window::kBlackmanHarris);
    double dphi = r.phaseRad - l.phaseRad;
    while (dphi > std::numbers::pi) dphi -= 2.0 * std::numbers::pi;
    while (dphi <= -std::numbers::pi) dphi += 2.0 * std::numbers::pi;
    EXPECT_NEAR(dphi / (2.0 * std::numbers::pi * kHz) * kVoice3dRate, c.leftLagSamples, 0.05);
    EXPECT_NEAR(20.0 * std::log10(l.amplitude / r.amplitude), c.leftMinusRightDb, 0.1);
  }
  // Straight to the right: all of it on the right ear.
  ASSERT_EQ(SetVector(PROPSETID_Engine3DBuffer, 1, 3.0f, 0.0f, 0.0f), S_OK);
  const Stereo s = Capture();
  EXPECT_GT(LevelDb(s.right, kHz), -20.0);
  EXPECT_LT(LevelDb(s.left, kHz), -90.0);
}

// Mode 2 switches the 3D processing off (both ears alike, no delay, no
// rolloff) until the mode changes back; a listener freed and made again
// under the voice's key is followed again.
TEST_F(Voice3DTest, DisabledModeAndARecreatedListener) {
  constexpr double kHz = 250.0;
  Start(kHz);
  auto leftLag = [](const Stereo& s) {
    const ktest::ToneReading l = ktest::MeasureTone(s.left, kHz, kVoice3dRate, ktest::Window::kBlackmanHarris);
    const ktest::ToneReading r = ktest::MeasureTone(s.right, kHz, kVoice3dRate, ktest::Window::kBlackmanHarris);
    return std::remainder(r.phaseRad - l.phaseRad, 2.0 * std::numbers::pi) / (2.0 * std::numbers::pi * kHz) * kVoice3dRate;
  };
  ASSERT_EQ(SetVector(PROPSETID_Engine3DBuffer, 1, 0.0f, 0.0f, 1.0f), S_OK);
  const double ahead = LevelDb(Capture().right, kHz);
  ASSERT_EQ(SetVector(PROPSETID_Engine3DBuffer, 1, 2.0f, 0.0f, 3.0f), S_OK);
  Stereo s = Capture();
  EXPECT_NEAR(leftLag(s), 10.0, 0.05);
  EXPECT_LT(LevelDb(s.left, kHz), LevelDb(s.right, kHz) - 10.0);

  ASSERT_EQ(SetValue<ULONG>(PROPSETID_Engine3DBuffer, 8, 2), S_OK);
  s = Capture();
  // Each ear gets half the pair (as straight ahead) at unity front and unity
  // rear weight, which the stereo output sums: 6 dB above the front feed alone.
  EXPECT_NEAR(leftLag(s), 0.0, 0.05);
  EXPECT_NEAR(LevelDb(s.left, kHz), ahead + 20.0 * std::log10(2.0), 0.05);
  EXPECT_NEAR(LevelDb(s.right, kHz), ahead + 20.0 * std::log10(2.0), 0.05);
  // Frozen: a move while disabled is stored, not heard.
  ASSERT_EQ(SetVector(PROPSETID_Engine3DBuffer, 1, -2.0f, 0.0f, 3.0f), S_OK);
  EXPECT_NEAR(leftLag(Capture()), 0.0, 0.05);
  ASSERT_EQ(SetValue<ULONG>(PROPSETID_Engine3DBuffer, 8, 0), S_OK);
  EXPECT_NEAR(leftLag(Capture()), -10.0, 0.05);

  // A source rushing in (Doppler far above what the voice may step), then
  // mode 2: the disabled mode plays the source at its own pitch again.
  const float speed = 684.0f / std::sqrt(13.0f);  // k = 3 along the line to the listener
  ASSERT_EQ(SetVector(PROPSETID_Engine3DBuffer, 2, 2.0f * speed, 0.0f, -3.0f * speed), S_OK);
  EXPECT_GT(ToneHz(Capture(60).right), 2.0 * kHz);  // held at the largest step
  ASSERT_EQ(SetValue<ULONG>(PROPSETID_Engine3DBuffer, 8, 2), S_OK);
  EXPECT_NEAR(ToneHz(Capture(60).right), kHz, kHz / 4096.0);
  ASSERT_EQ(SetVector(PROPSETID_Engine3DBuffer, 2, 0.0f, 0.0f, 0.0f), S_OK);
  ASSERT_EQ(SetValue<ULONG>(PROPSETID_Engine3DBuffer, 8, 0), S_OK);

  // The listener goes and comes back under the same key, then moves level with the source.
  ASSERT_EQ(SetValue<ULONG>(PROPSETID_Engine3DListener, 8, 0), S_OK);
  ASSERT_EQ(SetValue<ULONG>(PROPSETID_Engine3DListener, 8, 1), S_OK);
  ASSERT_EQ(SetVector(PROPSETID_Engine3DListener, 1, -2.0f, 0.0f, 0.0f), S_OK);
  s = Capture();
  EXPECT_NEAR(leftLag(s), 0.0, 0.05);
  EXPECT_NEAR(LevelDb(s.left, kHz) - LevelDb(s.right, kHz), 0.0, 0.05);
}

// Level against distance: -2000 log10(R (d / min - 1) + 1) mB inside the
// maximum distance, held there beyond it; no attenuation within the minimum.
TEST_F(Voice3DTest, DistanceRolloffFollowsTheRolloffFactor) {
  constexpr double kHz = 1000.0;
  Start(kHz);
  ASSERT_EQ(SetValue(PROPSETID_Engine3DBuffer, 6, 2.0f), S_OK);   // minimum distance
  ASSERT_EQ(SetValue(PROPSETID_Engine3DBuffer, 7, 40.0f), S_OK);  // maximum distance
  ASSERT_EQ(SetVector(PROPSETID_Engine3DBuffer, 1, 0.0f, 0.0f, 1.0f), S_OK);
  const double near = LevelDb(Capture().right, kHz);
  for (float rolloff : {1.0f, 2.0f, 0.5f}) {
    ASSERT_EQ(SetValue(PROPSETID_Engine3DListener, 5, rolloff), S_OK);
    for (float d : {2.0f, 4.0f, 8.0f, 20.0f, 40.0f, 80.0f}) {
      SCOPED_TRACE(::testing::Message() << "rolloff " << rolloff << ", distance " << d);
      ASSERT_EQ(SetVector(PROPSETID_Engine3DBuffer, 1, 0.0f, 0.0f, d), S_OK);
      const double r = std::min(d, 40.0f) / 2.0 - 1.0;
      const double expectDb = -20.0 * std::log10(rolloff * r + 1.0);
      const Stereo s = Capture(60);
      EXPECT_NEAR(LevelDb(s.right, kHz) - near, expectDb, 0.05);
      EXPECT_NEAR(LevelDb(s.left, kHz) - near, expectDb, 0.05);
    }
  }
}

// Doppler: k = 1 - (relative velocity along the source direction) x Doppler
// factor x distance factor / 342 scales the pitch, whether the source or the
// listener moves.
TEST_F(Voice3DTest, DopplerShiftsThePitchOfMovingSourcesAndListeners) {
  constexpr double kHz = 1000.0;
  Start(kHz);
  ASSERT_EQ(SetVector(PROPSETID_Engine3DBuffer, 1, 0.0f, 0.0f, 10.0f), S_OK);
  const struct {
    float source, listener;  // velocities along z
    float doppler, distance;  // listener factors
    double k;
  } cases[] = {
      {0.0f, 0.0f, 1.0f, 1.0f, 1.0},   {-34.2f, 0.0f, 1.0f, 1.0f, 1.1}, {34.2f, 0.0f, 1.0f, 1.0f, 0.9},
      {0.0f, 34.2f, 1.0f, 1.0f, 1.1},  {34.2f, 0.0f, 2.0f, 1.0f, 0.8},  {-17.1f, 0.0f, 1.0f, 2.0f, 1.1},
      {-68.4f, 0.0f, 1.0f, 1.0f, 1.2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "source " << c.source << ", listener " << c.listener << ", factors "
                                      << c.doppler << "/" << c.distance);
    ASSERT_EQ(SetValue(PROPSETID_Engine3DListener, 6, c.doppler), S_OK);
    ASSERT_EQ(SetValue(PROPSETID_Engine3DListener, 4, c.distance), S_OK);
    ASSERT_EQ(SetVector(PROPSETID_Engine3DListener, 2, 0.0f, 0.0f, c.listener), S_OK);
    ASSERT_EQ(SetVector(PROPSETID_Engine3DBuffer, 2, 0.0f, 0.0f, c.source), S_OK);
    const Stereo s = Capture(60);
    // The voice steps through its source in 16.16 frames with the low four
    // bits of the Doppler factor dropped: steps of 2^-12 of the source rate.
    EXPECT_NEAR(ToneHz(s.right), kHz * c.k, kHz / 4096.0);
  }
}

// Cones: no change inside the inside angle, the outside volume beyond the
// outside angle, linear in mB between (the cone angle is twice the angle
// between the cone's axis and the line to the listener).
TEST_F(Voice3DTest, ConesAttenuateOutsideTheInsideAngle) {
  constexpr double kHz = 1000.0;
  Start(kHz);
  ASSERT_EQ(SetVector(PROPSETID_Engine3DBuffer, 1, 0.0f, 0.0f, 1.0f), S_OK);
  const double open = LevelDb(Capture().right, kHz);
  const ULONG angles[2] = {60, 300};
  ASSERT_EQ(Set(PROPSETID_Engine3DBuffer, 3, angles, sizeof(angles)), S_OK);
  ASSERT_EQ(SetValue<LONG>(PROPSETID_Engine3DBuffer, 5, -2000), S_OK);
  const struct {
    float x, y, z;  // cone orientation
    double expectDb;
  } cases[] = {
      {0.0f, 0.0f, -1.0f, 0.0},    // at the listener: cone angle 0
      {1.0f, 0.0f, 0.0f, -10.0},   // across: 180, halfway from 60 to 300
      {0.0f, 1.0f, 0.0f, -10.0},
      {0.0f, 0.0f, 1.0f, -20.0},   // away: 360, the outside volume
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "cone (" << c.x << ", " << c.y << ", " << c.z << ")");
    ASSERT_EQ(SetVector(PROPSETID_Engine3DBuffer, 4, c.x, c.y, c.z), S_OK);
    EXPECT_NEAR(LevelDb(Capture().right, kHz) - open, c.expectDb, 0.05);
  }
  // With the default angles (360, 360) the cone never attenuates.
  const ULONG full[2] = {360, 360};
  ASSERT_EQ(Set(PROPSETID_Engine3DBuffer, 3, full, sizeof(full)), S_OK);
  EXPECT_NEAR(LevelDb(Capture().right, kHz) - open, 0.0, 0.05);
}

// EAX 2.0 buffer settings with the deferred bit are stored but not heard;
// the next request without it commits them all at once.
TEST_F(Voice3DTest, DeferredEaxBufferSettingsCommitOnTheNextImmediateRequest) {
  constexpr double kHz = 1000.0;
  Start(kHz);
  ASSERT_EQ(SetVector(PROPSETID_Engine3DBuffer, 1, 0.0f, 0.0f, 1.0f), S_OK);
  // The reverb stays silent (no room send, no room return), so the output is the direct path alone.
  ASSERT_EQ(SetValue<LONG>(DSPROPSETID_EAX20_ListenerProperties, 2, -10000), S_OK);
  ASSERT_EQ(SetValue<LONG>(DSPROPSETID_EAX20_BufferProperties, 4, -10000), S_OK);
  CFxVoice* v = CFxVoice::FromInterface(voice);
  ASSERT_NE(v->SourceUnit, nullptr);
  EXPECT_EQ(v->SourceUnit->Level(), kSourceLevelEax2);
  EXPECT_NE(v->GraphNode, nullptr);
  const double before = LevelDb(Capture().right, kHz);

  ASSERT_EQ(SetValue<LONG>(DSPROPSETID_EAX20_BufferProperties, 2 | kEaxDeferred, -2000), S_OK);  // Direct
  // Stored (a GET reads the set values) but not heard.
  LONG direct = 0;
  ULONG got = 0;
  const EnginePropertyRequest q = {DSPROPSETID_EAX20_BufferProperties, 2, 0, kKey};
  ASSERT_EQ(voice3d->EngineGetProperty(&q, nullptr, nullptr, &direct, 4, &got), S_OK);
  EXPECT_EQ(direct, -2000);
  EXPECT_NEAR(LevelDb(Capture().right, kHz) - before, 0.0, 0.05);
  // Moving the source applies the 3D parameters, but a deferred value still waits.
  ASSERT_EQ(SetVector(PROPSETID_Engine3DBuffer, 1, 0.0f, 0.0f, 0.5f), S_OK);
  EXPECT_NEAR(LevelDb(Capture().right, kHz) - before, 0.0, 0.05);

  // The commit: the direct path at -2000 mB.
  ASSERT_EQ(Set(DSPROPSETID_EAX20_BufferProperties, 0, nullptr, 0), S_OK);
  EXPECT_NEAR(LevelDb(Capture().right, kHz) - before, -20.0, 0.1);

  // An immediate request is heard at once.
  ASSERT_EQ(SetValue<LONG>(DSPROPSETID_EAX20_BufferProperties, 2, -600), S_OK);
  EXPECT_NEAR(LevelDb(Capture().right, kHz) - before, -6.0, 0.1);

  // A commit whose unit the render pass applied first (it applies the unit
  // every block, between the commit and the voice's look at it) is heard all the same.
  ASSERT_EQ(SetValue(PROPSETID_Engine3DListener, 5, 1.0f), S_OK);  // a listener commit: no listener change pending
  ASSERT_EQ(SetValue<LONG>(DSPROPSETID_EAX20_BufferProperties, 2 | kEaxDeferred, -1200), S_OK);
  v->SourceUnit->CommitEax2Source();
  ASSERT_EQ(v->SourceUnit->ApplySource(), 1u);
  ASSERT_EQ(Set(DSPROPSETID_EAX20_BufferProperties, 0, nullptr, 0), S_OK);
  EXPECT_NEAR(LevelDb(Capture().right, kHz) - before, -12.0, 0.1);
}

}  // namespace
