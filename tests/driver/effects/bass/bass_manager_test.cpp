// CBassManager measured on render blocks: where each speaker's bass goes per
// speaker layout, sizes and mode and at which level; distance compensation
// (delays and gains) for a table of geometries and channel delays; the
// re-panning of moved speakers; settings taken at the start of the next
// block; and the set-up and allocation-failure paths.
#include "driver/effects/bass/bass_manager.h"

#include <gtest/gtest.h>
#include <ksim/pool.h>

#include <cmath>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "driver/engine/engine_settings.h"
#include "tests/support/block_response.h"
#include "tests/driver/effects/effect_planes.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/signal_generators.h"
#include "tests/support/signal_meters.h"

namespace {

constexpr double kBassRate = 48000;
constexpr size_t kBassBlock = 128;
constexpr double kAmplitude = 1000;
constexpr double kSilent = -200;  // expected level: nothing (checked as below -40 dB)

// Render-block planes.
using enum effecttest::PlaneOrder;

class BassManagerTest : public ktest::KernelTest {
 protected:
  // As IEngineBassManagement writes them: the values, then the dirty bit.
  void SetEnable(LONG on, int mode) {
    StoreWord(s->BassEnable, on);
    StoreWord(s->BassModeA, mode == 1 ? 1 : 0);
    StoreWord(s->BassModeB, mode == 2 ? 1 : 0);
    s->MarkBassDirty(kBassDirtyEnables);
  }
  void SetSizes(std::initializer_list<LONG> sizes) {
    ULONG i = 0;
    for (LONG v : sizes) StoreWord(s->SpeakerSizes[i++], v);
    s->MarkBassDirty(kBassDirtySizes);
  }
  void SetBassGain(float db) {
    StoreWord(s->BassGain, db);
    s->MarkBassDirty(kBassDirtyGain);
  }
  void SetCrossover(LONG hz) {
    StoreWord(s->BassCrossover, hz);
    s->MarkBassDirty(kBassDirtyCrossover);
  }
  void SetCompensation(LONG on) {
    StoreWord(s->SpeakerCompensation, on);
    s->MarkBassDirty(kBassDirtyCompensation);
  }
  void SetDelays(LONG centre, LONG side, LONG back) {
    StoreWord(s->CenterDelay, centre);
    StoreWord(s->SideDelay, side);
    StoreWord(s->BackDelay, back);
    s->MarkBassDirty(kBassDirtyDelays);
  }
  // Speakers in the positions' order L, R, Ls, Rs, C, Lb, Rb, then the LFE,
  // whose distance is its x value.
  struct Place {
    double angleDeg;
    double distance;
  };
  void SetPositions(const std::vector<Place>& speakers, float lfeX = 0) {
    for (size_t i = 0; i < speakers.size(); ++i) {
      const double a = speakers[i].angleDeg * M_PI / 180;
      StoreWord(s->SpeakerPosX[i], static_cast<float>(speakers[i].distance * std::sin(a)));
      StoreWord(s->SpeakerPosY[i], static_cast<float>(speakers[i].distance * std::cos(a)));
    }
    StoreWord(s->SpeakerPosX[7], lfeX);
    s->MarkBassDirty(kBassDirtyPositions);
  }

  std::unique_ptr<CBassManager> Make(ULONG speakers, LONG lfe, LONG panLaw = 1) {
    auto m = std::make_unique<CBassManager>(s.get(), speakers, lfe, 100.0f, static_cast<float>(kBassRate),
                                            LoadWord(s->BassModeA), LoadWord(s->BassModeB), panLaw);
    EXPECT_EQ(m->Init(), 1);
    return m;
  }

  // Eight planes through Process in 128-frame blocks.
  static std::vector<ktest::Signal> Run(CBassManager& m, const std::vector<ktest::Signal>& planes) {
    return ktest::RunBlocks(
        [&](std::span<const std::span<float>> ch) {
          float* p[8];
          for (size_t c = 0; c < 8; ++c) p[c] = ch[c].data();
          EXPECT_EQ(m.Process(p, static_cast<ULONG>(ch[0].size())), 1);
        },
        planes, kBassBlock);
  }

  static std::vector<ktest::Signal> ToneOn(int plane, double hz, size_t frames) {
    std::vector<ktest::Signal> planes(8, ktest::Silence(frames));
    planes[plane] = ktest::Sine(hz, kBassRate, frames, kAmplitude);
    return planes;
  }

  std::unique_ptr<CEngineSettings> s = std::make_unique<CEngineSettings>(nullptr);
};

// Level in dB of the tone at `hz` on a plane, over the settled second half.
double LevelDb(const ktest::Signal& plane, double hz) {
  std::span<const double> tail(plane.data() + plane.size() / 2, plane.size() / 2);
  return ktest::ToneLevelDb(tail, hz, kBassRate, kAmplitude);
}

void ExpectLevels(const std::vector<ktest::Signal>& out, double hz, const double (&expected)[8]) {
  for (int p = 0; p < 8; ++p) {
    const double level = LevelDb(out[p], hz);
    if (expected[p] == kSilent) {
      EXPECT_LT(level, -40.0) << "plane " << p;
    } else {
      EXPECT_NEAR(level, expected[p], 0.05) << "plane " << p;
    }
  }
}

// ---- Routing -------------------------------------------------------------------

TEST_F(BassManagerTest, BassOfSmallSpeakersGoesToTheLargeOnesOrTheLfeAtTheDesignLevels) {
  constexpr double S = kSilent;
  const double toLarge = ktest::AmplitudeToDb(0.5956621);  // -4.5 dB to every large speaker
  const double toLfe = ktest::AmplitudeToDb(0.31622776);   // -10 dB into the LFE
  struct Case {
    const char* name;
    ULONG speakers;
    LONG lfe;
    std::initializer_list<LONG> sizes;  // L, R, Ls, Rs, C, LFE, Lb, Rb
    int mode;
    float bassGainDb;
    int plane;
    double hz;
    double expected[8];  // L, R, Ls, Rs, C, LFE, Lb, Rb
  };
  const Case cases[] = {
      {"4.0: a small surround's bass to both fronts", 4, 0, {1, 1, 0, 0}, 0, 0, Ls, 30,
       {toLarge, toLarge, S, S, S, S, S, S}},
      {"4.0: its highs stay", 4, 0, {1, 1, 0, 0}, 0, 0, Ls, 1000, {S, S, 0, S, S, S, S, S}},
      {"4.0: a large front keeps its own bass", 4, 0, {1, 1, 0, 0}, 0, 0, L, 30, {0, S, S, S, S, S, S, S}},
      {"2.0: a small left's bass to the large right", 2, 0, {0, 1}, 0, 0, L, 30, {S, toLarge, S, S, S, S, S, S}},
      {"2.0: bass gain on the redirected bass", 2, 0, {0, 1}, 0, 6, L, 30, {S, toLarge + 6, S, S, S, S, S, S}},
      {"5.1: the centre's bass to the LFE", 5, 1, {1, 1, 0, 0, 0}, 0, 0, C, 30, {S, S, S, S, S, toLfe, S, S}},
      {"5.1: with bass gain", 5, 1, {1, 1, 0, 0, 0}, 0, -6, Rs, 30, {S, S, S, S, S, toLfe - 6, S, S}},
      {"5.1: the LFE's own bass", 5, 1, {1, 1, 0, 0, 0}, 0, 0, LFE, 30, {S, S, S, S, S, 0, S, S}},
      {"5.1: a large front keeps its bass, none to the LFE", 5, 1, {1, 1, 0, 0, 0}, 0, 0, R, 30,
       {S, 0, S, S, S, S, S, S}},
      {"5.1 full range: the centre keeps its bass and the LFE gets it too", 5, 1, {1, 1, 0, 0, 0}, 1, 0, C, 30,
       {S, S, S, S, 0, toLfe, S, S}},
      {"5.1 full range: the LFE's own bass counts twice", 5, 1, {1, 1, 0, 0, 0}, 1, 0, LFE, 30,
       {S, S, S, S, S, ktest::AmplitudeToDb(2), S, S}},
      {"2.0 full range: redirected bass at unit gain", 2, 0, {0, 1}, 1, 6, L, 30, {0, 0, S, S, S, S, S, S}},
      {"2.0 large keeps bass: at the bass gain", 2, 0, {1, 1}, 2, 6, L, 30, {6, S, S, S, S, S, S, S}},
      {"2.0 large keeps bass: highs unchanged", 2, 0, {1, 1}, 2, 6, L, 1000, {0, S, S, S, S, S, S, S}},
      {"7.1: the LFE's size word is skipped, Lb small sends its bass to the LFE", 7, 1, {0, 0, 0, 0, 0, 1, 0, 1}, 0,
       0, Lb, 30, {S, S, S, S, S, toLfe, S, S}},
      {"7.1: Rb large keeps its bass", 7, 1, {0, 0, 0, 0, 0, 1, 0, 1}, 0, 0, Rb, 30, {S, S, S, S, S, S, S, 0}},
      {"2.0 + LFE: large fronts keep their bass", 2, 1, {1, 1}, 0, 0, L, 30, {0, S, S, S, S, S, S, S}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s = std::make_unique<CEngineSettings>(nullptr);
    SetEnable(1, c.mode);
    SetSizes(c.sizes);
    SetBassGain(c.bassGainDb);
    auto m = Make(c.speakers, c.lfe);
    const auto out = Run(*m, ToneOn(c.plane, c.hz, 24000));
    ExpectLevels(out, c.hz, c.expected);
    m->Free();
  }
}

// Through the manager, the redirected bass follows the crossover: -3 dB at
// the corner a new crossover setting moves it to, flat below, steep above.
TEST_F(BassManagerTest, RedirectedBassFollowsTheCrossoverSetting) {
  SetEnable(1, 0);
  auto m = Make(5, 1);  // default sizes: the centre is small
  SetCrossover(250);    // taken by the first block
  const double toLfe = ktest::AmplitudeToDb(0.31622776);
  const double freqs[] = {62.5, 125, 250, 500};
  std::vector<double> levels;
  for (double hz : freqs) levels.push_back(LevelDb(Run(*m, ToneOn(C, hz, 24000))[LFE], hz));
  EXPECT_NEAR(levels[0], toLfe, 0.01);
  EXPECT_NEAR(levels[1], toLfe, 0.02);
  EXPECT_NEAR(levels[2], toLfe - 3.0103, 0.05);
  EXPECT_LT(levels[3], toLfe - 30);
  m->Free();
}

TEST_F(BassManagerTest, WithBothSwitchesOffOrABlockTooLongThePlanesStayUntouched) {
  auto m = Make(7, 1);  // the fresh record: bass management and compensation off
  std::vector<std::vector<float>> planes(8, std::vector<float>(256));
  for (size_t c = 0; c < 8; ++c) {
    for (size_t i = 0; i < 256; ++i) planes[c][i] = static_cast<float>((c + 1) * 100 + i) * 0.37f;
  }
  const auto original = planes;
  float* p[8];
  for (size_t c = 0; c < 8; ++c) p[c] = planes[c].data();
  EXPECT_EQ(m->Process(p, 128), 1);
  EXPECT_EQ(planes, original);

  SetEnable(1, 0);
  EXPECT_EQ(m->Process(p, 129), 0);
  EXPECT_EQ(planes, original);
  m->Free();
}

// ---- Compensation --------------------------------------------------------------------

// Each speaker is delayed by the travel-time difference to the farthest one
// (343 m/s, whole samples) and scaled by its distance over the largest.
struct Expected {
  int plane;
  size_t delay;
  double gain;
};

void ExpectDelaysAndGains(const std::vector<ktest::Signal>& in, const std::vector<ktest::Signal>& out,
                          const std::vector<Expected>& expected) {
  for (const Expected& e : expected) {
    SCOPED_TRACE(testing::Message() << "plane " << e.plane);
    const auto estimate = ktest::EstimateDelay(in[e.plane], out[e.plane], 1200, ktest::DelayRefinement::kNone);
    EXPECT_EQ(estimate.lag, static_cast<int64_t>(e.delay));
    const auto fit = ktest::SnrAtLag(in[e.plane], out[e.plane], static_cast<int64_t>(e.delay));
    EXPECT_NEAR(fit.gain, e.gain, 1e-3);
    EXPECT_GT(fit.snrDb, 60.0);
  }
}

size_t TravelSamples(double metres) { return static_cast<size_t>(std::floor(metres * kBassRate / 343.0)); }

std::vector<ktest::Signal> NoiseOnEveryPlane(size_t frames) {
  std::vector<ktest::Signal> planes;
  for (uint32_t c = 0; c < 8; ++c) planes.push_back(ktest::WhiteNoise(frames, 3000, 40 + c));
  return planes;
}

TEST_F(BassManagerTest, DistanceCompensationDelaysAndScalesEachSpeaker) {
  struct Case {
    const char* name;
    ULONG speakers;
    LONG lfe;
    std::vector<Place> places;  // L, R, Ls, Rs, C, Lb, Rb
    float lfeX;
    std::vector<Expected> expected;
  };
  const Case cases[] = {
      {"2.0 at 2 m and 3 m", 2, 0, {{-30, 2}, {30, 3}}, 0,
       {{L, TravelSamples(1), 2.0 / 3}, {R, 0, 1}}},
      {"5.1: centre 1 m, fronts 3 m, surrounds 2 m, LFE 2.5 m", 5, 1,
       {{-30, 3}, {30, 3}, {-90, 2}, {90, 2}, {0, 1}}, 2.5f,
       {{L, 0, 1}, {R, 0, 1}, {Ls, TravelSamples(1), 2.0 / 3}, {Rs, TravelSamples(1), 2.0 / 3},
        {C, TravelSamples(2), 1.0 / 3}, {LFE, 0, 2.5 / 3}}},
      {"7.1: backs at 1.5 m, the rest at 5 m", 7, 1,
       {{-30, 5}, {30, 5}, {-90, 5}, {90, 5}, {0, 5}, {-135, 1.5}, {135, 1.5}}, 5.0f,
       {{L, 0, 1}, {Ls, 0, 1}, {C, 0, 1}, {Lb, TravelSamples(3.5), 0.3}, {Rb, TravelSamples(3.5), 0.3},
        {LFE, 0, 1}}},
      // Refused sets leave the previous (neutral) geometry in place.
      {"spread beyond 6.86 m is refused", 2, 0, {{-30, 1}, {30, 8}}, 0, {{L, 0, 1}, {R, 0, 1}}},
      {"a speaker at the listening position is refused", 4, 0, {{-45, 2}, {45, 0}, {-135, 2}, {135, 2}}, 0,
       {{L, 0, 1}, {R, 0, 1}, {Ls, 0, 1}}},
      {"a position that is not a number is refused", 2, 0, {{-30, std::nan("")}, {30, 2}}, 0, {{L, 0, 1}, {R, 0, 1}}},
      {"a negative LFE distance is refused", 5, 1, {{-30, 2}, {30, 3}, {-90, 3}, {90, 3}, {0, 3}}, -1.0f,
       {{L, 0, 1}, {LFE, 0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s = std::make_unique<CEngineSettings>(nullptr);
    SetCompensation(1);
    auto m = Make(c.speakers, c.lfe);
    SetPositions(c.places, c.lfeX);
    const auto in = NoiseOnEveryPlane(24000);
    ExpectDelaysAndGains(in, Run(*m, in), c.expected);
    m->Free();
  }
}

TEST_F(BassManagerTest, ChannelDelaysAreHeldWithinTheDelayLine) {
  struct Case {
    const char* name;
    LONG centre, side, back;
    std::vector<Expected> expected;
  };
  const size_t longest = static_cast<size_t>(0.02 * kBassRate);  // the 20 ms line: 961 samples, delays up to 960
  const Case cases[] = {
      {"10 ms centre, 5 ms sides, 15 ms backs", 10, 5, 15,
       {{L, 0, 1}, {R, 0, 1}, {C, 480, 1}, {Ls, 240, 1}, {Rs, 240, 1}, {Lb, 720, 1}, {Rb, 720, 1}}},
      {"longer than the line: held at its end", 500, 21, 20, {{C, longest, 1}, {Ls, longest, 1}, {Lb, longest, 1}}},
      {"negative: no delay", -10, -1, 0, {{C, 0, 1}, {Ls, 0, 1}, {Lb, 0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s = std::make_unique<CEngineSettings>(nullptr);
    SetCompensation(1);
    SetDelays(c.centre, c.side, c.back);
    auto m = Make(7, 1);
    EXPECT_EQ(m->DelayLength(), longest + 1);
    const auto in = NoiseOnEveryPlane(24000);
    ExpectDelaysAndGains(in, Run(*m, in), c.expected);
    m->Free();
  }
}

// Positions and channel delays pending together: the delays come last and
// win, with unit gains. With two speakers a delay set touches only the gains,
// so the geometry's distance delay stays (2 m against 3 m: 139 samples).
TEST_F(BassManagerTest, PendingChannelDelaysOverrideAPendingGeometry) {
  struct Case {
    ULONG speakers;
    std::vector<Place> places;
    std::vector<Expected> expected;
  };
  const Case cases[] = {
      {5, {{-30, 3}, {30, 3}, {-110, 2}, {110, 2}, {0, 1}}, {{C, 240, 1}, {Ls, 0, 1}, {L, 0, 1}, {LFE, 0, 1}}},
      {2, {{-30, 2}, {30, 3}}, {{L, 139, 1}, {R, 0, 1}, {LFE, 0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speakers);
    s = std::make_unique<CEngineSettings>(nullptr);
    SetCompensation(1);
    auto m = Make(c.speakers, 1);
    SetPositions(c.places, 2.0f);
    SetDelays(5, 0, 0);
    const auto in = NoiseOnEveryPlane(24000);
    ExpectDelaysAndGains(in, Run(*m, in), c.expected);
    m->Free();
  }
}

// The delay lines stand still while compensation is off; switching it on
// again starts them silent instead of replaying what they held.
TEST_F(BassManagerTest, SwitchingCompensationOnAgainPlaysNoStaleAudio) {
  SetCompensation(1);
  auto m = Make(2, 0);
  SetPositions({{-30, 2}, {30, 3}});
  Run(*m, NoiseOnEveryPlane(4096));
  SetCompensation(0);
  Run(*m, NoiseOnEveryPlane(1024));
  SetCompensation(1);
  std::vector<ktest::Signal> silence(8, ktest::Silence(1024));
  const auto out = Run(*m, silence);
  for (size_t t = 0; t < out[L].size(); ++t) ASSERT_LT(std::abs(out[L][t]), 1e-6) << "frame " << t;
  m->Free();
}

// Speakers away from their standard angles: each channel is panned between
// the two real speakers around its angle. Fronts at +-60 put the left
// channel (-30) a quarter of the way from the left speaker to the right one.
TEST_F(BassManagerTest, MovedSpeakersRePanTheChannelsByThePanLaw) {
  struct Case {
    LONG panLaw;
    double toLeft, toRight;
  };
  const Case cases[] = {
      {1, std::acos(-0.5) / M_PI, 1 - std::acos(-0.5) / M_PI},  // arc-cosine law: 2/3, 1/3
      {0, 0.75, 0.25},                                          // linear law
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pan law " << c.panLaw);
    s = std::make_unique<CEngineSettings>(nullptr);
    SetCompensation(1);
    auto m = Make(2, 0, c.panLaw);
    SetPositions({{-60, 2}, {60, 2}});
    const auto out = Run(*m, ToneOn(L, 1000, 24000));
    EXPECT_NEAR(LevelDb(out[L], 1000), ktest::AmplitudeToDb(c.toLeft), 0.01);
    EXPECT_NEAR(LevelDb(out[R], 1000), ktest::AmplitudeToDb(c.toRight), 0.01);
    m->Free();
  }
}

// ---- Settings pick-up ------------------------------------------------------------------

// A change stored between two blocks applies to the whole next block; values
// out of range are dropped and their dirty bit cleared all the same.
TEST_F(BassManagerTest, SettingsAreTakenAtTheStartOfTheNextBlock) {
  struct Change {
    const char* name;
    std::function<void()> apply;
    double lfeRatio;  // next block's LFE against an unchanged twin
  };
  const Change changes[] = {
      {"bass gain +6.0206 dB", [&] { SetBassGain(6.0206f); }, 2.0},
      {"bass gain 12.5 dB: out of range", [&] { SetBassGain(12.5f); }, 1.0},
      {"crossover 39 Hz: out of range", [&] { SetCrossover(39); }, 1.0},
      {"crossover 1001 Hz: out of range", [&] { SetCrossover(1001); }, 1.0},
      {"bass management off: the LFE keeps only its own signal", [&] { SetEnable(0, 0); }, 0.0},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    s = std::make_unique<CEngineSettings>(nullptr);
    CEngineSettings twinSettings(nullptr);
    SetEnable(1, 0);
    StoreWord(twinSettings.BassEnable, 1);
    auto m = Make(5, 1);
    CBassManager twin(&twinSettings, 5, 1, 100.0f, static_cast<float>(kBassRate), 0, 0, 1);
    ASSERT_EQ(twin.Init(), 1);
    // Bass on the centre only: the LFE carries 0.316 of it.
    const auto in = ToneOn(C, 30, 20 * kBassBlock);
    std::vector<ktest::Signal> planes = in, twinPlanes = in;
    auto block = [](CBassManager& bm, std::vector<ktest::Signal>& p, size_t first) {
      std::vector<float> f[8];
      float* ptr[8];
      for (size_t c = 0; c < 8; ++c) {
        f[c].assign(p[c].begin() + first, p[c].begin() + first + kBassBlock);
        ptr[c] = f[c].data();
      }
      EXPECT_EQ(bm.Process(ptr, kBassBlock), 1);
      for (size_t c = 0; c < 8; ++c) std::copy(f[c].begin(), f[c].end(), p[c].begin() + first);
    };
    for (size_t b = 0; b < 10; ++b) {
      block(*m, planes, b * kBassBlock);
      block(twin, twinPlanes, b * kBassBlock);
    }
    change.apply();
    block(*m, planes, 10 * kBassBlock);
    block(twin, twinPlanes, 10 * kBassBlock);
    EXPECT_EQ(LoadWord(s->BassDirty), 0u);
    for (size_t t = 10 * kBassBlock; t < 11 * kBassBlock; ++t) {
      ASSERT_NEAR(planes[LFE][t], change.lfeRatio * twinPlanes[LFE][t], 1e-4 * std::abs(twinPlanes[LFE][t]) + 1e-6)
          << "frame " << t;
    }
    m->Free();
    twin.Free();
  }
}

// ---- Set-up and failures --------------------------------------------------------------

TEST_F(BassManagerTest, InitAcceptsTwoFourFiveOrSevenSpeakers) {
  for (ULONG speakers : {0u, 1u, 3u, 6u, 8u}) {
    CBassManager m(s.get(), speakers, 1, 100.0f, 48000.0f, 0, 0, 1);
    EXPECT_EQ(m.Init(), 0) << speakers;
  }
  struct Rate {
    float rate;
    ULONG delayLength;
  };
  for (const Rate r : {Rate{44100, 883}, Rate{48000, 961}, Rate{96000, 1921}}) {
    CBassManager m(s.get(), 7, 1, 100.0f, r.rate, 0, 0, 1);
    ASSERT_EQ(m.Init(), 1);
    EXPECT_EQ(m.Init(), 1);
    EXPECT_EQ(m.DelayLength(), r.delayLength);
    m.Free();
  }
}

// Every allocation of Init in turn fails: Init reports it, keeps nothing,
// and Process leaves the planes alone.
TEST_F(BassManagerTest, EachFailedAllocationReleasesEverything) {
  SetEnable(1, 0);
  int failures = 0;
  for (uint64_t nth = 1;; ++nth) {
    CBassManager m(s.get(), 7, 1, 100.0f, 48000.0f, 0, 0, 1);
    const uint64_t mark = ksim::PoolMark();
    ksim::FailNthAllocation(nth);
    const int ok = m.Init();
    ksim::ClearPoolFaults();
    if (ok) {
      m.Free();
      break;
    }
    ++failures;
    EXPECT_EQ(ksim::LivePoolBlocks(mark), 0u) << "allocation " << nth;
    std::vector<float> plane(kBassBlock, 5.0f);
    float* p[8];
    for (float*& q : p) q = plane.data();
    EXPECT_EQ(m.Process(p, kBassBlock), 0);
    EXPECT_EQ(plane[0], 5.0f);
  }
  // Seven speakers and the LFE: two band buffers and a crossover each, and
  // a delay line per speaker.
  EXPECT_EQ(failures, 8 * 3 + 7);
}

}  // namespace
