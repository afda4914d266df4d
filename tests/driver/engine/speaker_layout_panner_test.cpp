// The speaker layout panner measured on tones: the gains a source gets on the
// real speakers (constant power, direction between the enclosing pair), the
// LFE path, and the one-block crossfade after a change.
#include "driver/engine/speaker_layout_panner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tests/support/kernel_fixture.h"
#include "tests/driver/engine/engine_test_support.h"
#include "tests/support/sample_formats.h"
#include "tests/support/signal_generators.h"
#include "tests/support/signal_meters.h"

namespace {

using enum enginetest::Plane;
// Internal slot -> render plane.
constexpr ULONG kSlotPlane[8] = {L, R, Ls, Rs, C, Lb, Rb, Lfe};

constexpr double kPannerRate = 48000;
constexpr double kPannerToneHz = 1500;  // 4 cycles per 128-frame block
constexpr ULONG kPannerBlock = 128;
constexpr double kPannerAmplitude = 8000;

class SpeakerLayoutPannerTest : public ktest::KernelTest {
 protected:
  // Runs `blocks` blocks with a tone in one render plane only; returns every
  // plane's tone amplitude over the last block.
  std::vector<double> PanTone(CSpeakerLayoutPanner& panner, ULONG plane, ULONG blocks = 2) {
    const std::vector<float> tone = ktest::ToFloat(ktest::Sine(kPannerToneHz, kPannerRate, kPannerBlock, kPannerAmplitude));
    std::vector<std::vector<float>> planes(8, std::vector<float>(kPannerBlock));
    for (ULONG b = 0; b < blocks; ++b) {
      for (ULONG k = 0; k < 8; ++k) planes[k].assign(kPannerBlock, 0.0f);
      planes[plane] = tone;
      float* p[8];
      for (ULONG k = 0; k < 8; ++k) p[k] = planes[k].data();
      EXPECT_EQ(panner.Process(p, kPannerBlock), 1);
    }
    std::vector<double> levels(8);
    for (ULONG k = 0; k < 8; ++k) {
      levels[k] = ktest::MeasureTone(ktest::ToDouble(planes[k]), kPannerToneHz, kPannerRate).amplitude / kPannerAmplitude;
    }
    return levels;
  }
};

TEST_F(SpeakerLayoutPannerTest, SpeakerCountsAndPlacementFollowTheConfiguration) {
  struct Case {
    ULONG mix, code, speakers;
    bool foldLfe;
    std::vector<float> azimuths;
  };
  const std::vector<Case> cases = {
      {6, 6, 5, false, {-45, 45, -135, 135, 0}},
      {8, 7, 7, false, {-45, 45, -120, 120, 0, -165, 165}},
      {8, 3, 4, true, {-45, 45, -135, 135}},
      {6, 19, 4, false, {-45, 45, -135, 135}},
      {8, 4, 7, true, {-45, 45, -120, 120, 0, -165, 165}},
      {6, 20, 5, false, {-45, 45, -135, 135, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mix " << c.mix << " code " << c.code);
    CSpeakerLayoutPanner panner(c.mix, c.code);
    ASSERT_EQ(panner.Init(), 1);
    EXPECT_EQ(panner.Inputs(), c.mix - 1);
    EXPECT_EQ(panner.Speakers(), c.speakers);
    EXPECT_EQ(panner.FoldsLfe(), c.foldLfe);
    for (ULONG k = 0; k < c.speakers; ++k) EXPECT_EQ(panner.SpeakerAzimuth(k), c.azimuths[k]);
  }
}

TEST_F(SpeakerLayoutPannerTest, ConstantPowerPanBetweenTheEnclosingSpeakers) {
  // Four speakers at -45, 45, -135, 135 (code 19): the front-left input swept
  // from the L speaker to the R speaker. The R share of the power grows
  // linearly with the angle and the total power stays the slot gain squared.
  const float gain = 0.8f;
  for (float azimuth : {-45.0f, -30.0f, 0.0f, 10.0f, 44.0f, 45.0f}) {
    SCOPED_TRACE(testing::Message() << "azimuth " << azimuth);
    CSpeakerLayoutPanner panner(6, 19);
    ASSERT_EQ(panner.Init(), 1);
    ASSERT_EQ(panner.SetSpeaker(0, azimuth, gain), 1);
    const std::vector<double> out = PanTone(panner, L);
    const double f = (azimuth + 45.0) / 90.0;
    EXPECT_NEAR(out[L], gain * std::sqrt(1.0 - f), 1e-5);
    EXPECT_NEAR(out[R], gain * std::sqrt(f), 1e-5);
    EXPECT_NEAR(out[L] * out[L] + out[R] * out[R], gain * gain, 1e-5);
    EXPECT_LT(out[Ls] + out[Rs], 1e-6);
  }
}

TEST_F(SpeakerLayoutPannerTest, SourceAtASpeakerUsesThatSpeakerOnly) {
  // 5.1 layout: every input placed on another speaker's azimuth lands there at its gain.
  struct Case {
    ULONG slot;
    float azimuth;
    ULONG speakerPlane;
  };
  for (const Case& c : {Case{L, 45.0f, R}, Case{C, -135.0f, Ls}, Case{Rs, 0.0f, C}, Case{Ls, -45.0f, L}}) {
    SCOPED_TRACE(testing::Message() << "slot " << c.slot << " at " << c.azimuth);
    CSpeakerLayoutPanner panner(6, 6);
    ASSERT_EQ(panner.Init(), 1);
    ASSERT_EQ(panner.SetSpeaker(c.slot, c.azimuth, 0.5f), 1);
    const std::vector<double> out = PanTone(panner, kSlotPlane[c.slot]);
    for (ULONG k = 0; k < 5; ++k) {
      EXPECT_NEAR(out[k], k == c.speakerPlane ? 0.5 : 0.0, 1e-6) << "plane " << k;
    }
  }
}

TEST_F(SpeakerLayoutPannerTest, AnglesWrapIntoTheCircleAndBadValuesAreRefused) {
  CSpeakerLayoutPanner panner(8, 7);
  ASSERT_EQ(panner.Init(), 1);
  EXPECT_EQ(panner.SetSpeaker(2, 540.0f, 1.0f), 1);
  EXPECT_EQ(panner.SourceAzimuth(2), 180.0f);
  EXPECT_EQ(panner.SetSpeaker(3, -540.0f, 1.0f), 1);
  EXPECT_EQ(panner.SourceAzimuth(3), -180.0f);
  EXPECT_EQ(panner.SetSpeaker(4, 1e30f, 1.0f), 1);  // ends, somewhere on the circle
  EXPECT_LE(std::fabs(panner.SourceAzimuth(4)), 180.0f);
  EXPECT_EQ(panner.SetSpeaker(0, std::numeric_limits<float>::quiet_NaN(), 1.0f), 0);
  EXPECT_EQ(panner.SetSpeaker(0, 0.0f, std::numeric_limits<float>::infinity()), 0);
  EXPECT_EQ(panner.SetSpeaker(8, 0.0f, 1.0f), 0);
  EXPECT_EQ(panner.SourceAzimuth(0), -45.0f);
}

TEST_F(SpeakerLayoutPannerTest, ZeroSlotGainLeavesATinyGainOnBothSpeakers) {
  CSpeakerLayoutPanner panner(6, 19);
  ASSERT_EQ(panner.Init(), 1);
  ASSERT_EQ(panner.SetSpeaker(0, 0.0f, 0.0f), 1);
  std::vector<std::vector<float>> planes(8, std::vector<float>(kPannerBlock, 0.0f));
  float* p[8];
  for (ULONG k = 0; k < 8; ++k) p[k] = planes[k].data();
  for (int block = 0; block < 2; ++block) {
    for (auto& plane : planes) plane.assign(kPannerBlock, 0.0f);
    planes[L].assign(kPannerBlock, 1e6f);
    ASSERT_EQ(panner.Process(p, kPannerBlock), 1);
  }
  // 1e6 x 1e-12 on each speaker of the pair (and the block's denormal guard on sample 0).
  EXPECT_NEAR(planes[L][5], 1e-6f, 1e-9f);
  EXPECT_NEAR(planes[R][5], 1e-6f, 1e-9f);
  EXPECT_GT(planes[L][5], 0.0f);
}

TEST_F(SpeakerLayoutPannerTest, LfeFoldsIntoTheFrontPairWithoutAnLfeSpeaker) {
  // Quad (code 3): LFE at -3 dB x its gain into L and R, the LFE plane cleared.
  CSpeakerLayoutPanner quad(6, 3);
  ASSERT_EQ(quad.Init(), 1);
  ASSERT_EQ(quad.SetSpeaker(7, 90.0f, 0.5f), 1);
  std::vector<double> out = PanTone(quad, Lfe);
  EXPECT_NEAR(out[L], 0.5 * 0.70795, 1e-5);
  EXPECT_NEAR(out[R], 0.5 * 0.70795, 1e-5);
  EXPECT_LT(out[Lfe], 1e-9);
  // 5.1 keeps its LFE speaker: the plane carries the LFE at its gain.
  CSpeakerLayoutPanner fiveOne(6, 6);
  ASSERT_EQ(fiveOne.Init(), 1);
  ASSERT_EQ(fiveOne.SetSpeaker(7, 90.0f, 0.5f), 1);
  out = PanTone(fiveOne, Lfe);
  EXPECT_NEAR(out[Lfe], 0.5, 1e-5);
  EXPECT_LT(out[L] + out[R], 1e-6);
}

TEST_F(SpeakerLayoutPannerTest, SevenSpeakersFromSixChannelsCarryOnlyWhatTheInputsPanThere) {
  // 7.1 speakers, 5.1 mix: the back speakers' planes are outputs only.
  CSpeakerLayoutPanner panner(6, 7);
  ASSERT_EQ(panner.Init(), 1);
  std::vector<double> out = PanTone(panner, Lb);  // not an input with 6 mix channels
  EXPECT_LT(out[Lb] + out[Rb], 1e-9);
  ASSERT_EQ(panner.SetSpeaker(2, -165.0f, 1.0f), 1);  // Ls moved onto the left back speaker
  out = PanTone(panner, Ls);
  EXPECT_NEAR(out[Lb], 1.0, 1e-5);
  EXPECT_LT(out[Ls], 1e-6);
}

TEST_F(SpeakerLayoutPannerTest, AChangeCrossfadesOverExactlyOneBlock) {
  CSpeakerLayoutPanner panner(6, 6);
  ASSERT_EQ(panner.Init(), 1);
  std::vector<std::vector<float>> planes(8, std::vector<float>(kPannerBlock));
  float* p[8];
  for (ULONG k = 0; k < 8; ++k) p[k] = planes[k].data();
  auto run = [&]() {
    for (auto& plane : planes) plane.assign(kPannerBlock, 0.0f);
    planes[C].assign(kPannerBlock, 1000.0f);  // DC on the centre input
    ASSERT_EQ(panner.Process(p, kPannerBlock), 1);
  };
  run();  // settled on the centre speaker
  ASSERT_EQ(panner.SetSpeaker(4, 45.0f, 1.0f), 1);
  run();  // the crossfade block: C fades out while R fades in, linearly
  for (ULONG j = 1; j < kPannerBlock; ++j) {
    const float w = static_cast<float>(j) / kPannerBlock;
    ASSERT_NEAR(planes[C][j], 1000.0f * (1.0f - w), 1e-2f) << "frame " << j;
    ASSERT_NEAR(planes[R][j], 1000.0f * w, 1e-2f) << "frame " << j;
  }
  run();  // the next block uses the new speaker only
  for (ULONG j = 1; j < kPannerBlock; ++j) {
    ASSERT_NEAR(planes[R][j], 1000.0f, 1e-3f);
    ASSERT_NEAR(planes[C][j], 0.0f, 1e-6f);
  }
}

TEST_F(SpeakerLayoutPannerTest, RefusesBlocksLongerThanItsCopies) {
  CSpeakerLayoutPanner panner(8, 7);
  std::vector<std::vector<float>> planes(8, std::vector<float>(256, 3.0f));
  float* p[8];
  for (ULONG k = 0; k < 8; ++k) p[k] = planes[k].data();
  EXPECT_EQ(panner.Process(p, 128), 0);  // before Init
  ASSERT_EQ(panner.Init(), 1);
  EXPECT_EQ(panner.Process(p, 256), 0);
  for (const auto& plane : planes) EXPECT_EQ(plane[200], 3.0f);
}

}  // namespace
