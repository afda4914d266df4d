// The main job's decoding over families, speaker configurations and input
// layouts: one tone per input channel, played through the driver onto the
// device's slots, must come back on the input channel it went in on whenever the
// configuration has a speaker for every channel; otherwise the run says
// which channels were folded and none of the tones is lost.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <filesystem>
#include <string>
#include <tuple>

#include "tests/support/machine_fixture.h"
#include "tests/support/signal_meters.h"
#include "tools/common/wav_file.h"
#include "tools/kestrel-sim/render_job.h"
#include "tools/kestrel-sim/sim_settings.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrel::sim;

constexpr uint32_t kLayoutRate = 48000;

double ToneHz(uint16_t channel) { return 997.0 * (channel + 2) / 2.0; }

// The speakers (WAVE positions) each configuration has: headphones and
// stereo a front pair, quad and surround the front and back pairs, 5.1 all
// but the side pair, 19 no centre, 20 only the front pair and LFE, 7.1 all.
uint32_t SpeakersOf(uint32_t code) {
  switch (code) {
    case 3:
    case 5: return 0x33;
    case 6: return 0x3F;
    case 19: return 0x3B;
    case 20: return 0xB;
    case 7: return 0x63F;
    default: return 0x3;
  }
}

// Where the built-in signal's channels belong: mono on the front pair, the
// usual layouts otherwise (seven channels: 5.1 and a back centre, which the
// back pair carries).
uint32_t PositionsOf(uint16_t channels) {
  static constexpr uint32_t kPositions[9] = {0, 0x3, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x3F, 0x63F};
  return kPositions[channels];
}

class SpeakerLayoutTest : public ktest::MachineTest,
                          public ::testing::WithParamInterface<std::tuple<const char*, uint32_t>> {
 protected:
  void TearDown() override {
    machine_.Shutdown();
    fs::remove(output_);
    MachineTest::TearDown();
  }
  // Plays the built-in signal (a tone per channel) with the configuration; the decoded output.
  ktest::WavAudio Play(const char* family, uint16_t channels, uint32_t speakers, RenderReport* report,
                       bool surroundToBack = false) {
    std::string error;
    EXPECT_TRUE(machine_.Boot(&error)) << error;
    if (surroundToBack) machine_.SetSetting(u"SendSurroundToBackIn6ChannelMode", 1);
    EXPECT_TRUE(machine_.PlugAndStart(*FindFamily(family), &error)) << error;
    PlayableFormats playable;
    EXPECT_TRUE(ReadPlayableFormats(machine_, &playable, &error)) << error;
    // The speakers as the control program sets them; the reverb off so every channel stays clean.
    EXPECT_TRUE(ApplySettings(machine_, {"speakers=" + std::to_string(speakers), "reverb=off"}, &error)) << error;
    auto input = BuiltInInput(kLayoutRate, channels, 0.3);
    RenderSettings settings;
    settings.input = input.get();
    settings.outputPath = output_.string();
    EXPECT_TRUE(RunRender(machine_, playable, settings, nullptr, report, &error)) << error;
    machine_.Shutdown();
    return ktest::ReadWav(output_);
  }
  // The channel's samples in the measured window, read once for all the tones looked for in it.
  static std::vector<double> Window(const ktest::WavAudio& out, uint16_t channel) {
    std::vector<double> x(kLayoutRate / 8);
    for (size_t n = 0; n < x.size(); ++n) x[n] = out.samples[(kLayoutRate / 10 + n) * out.channels + channel];
    return x;
  }
  static double Level(const std::vector<double>& window, double hz) { return ktest::ToneLevelDb(window, hz, kLayoutRate); }

  SimMachine machine_;
  fs::path output_ = fs::temp_directory_path() / ("speaker-layout-" + std::to_string(::getpid()) + ".wav");
};

TEST_P(SpeakerLayoutTest, EveryChannelArrivesWhereItBelongsOrIsReportedFolded) {
  const auto [family, speakers] = GetParam();
  for (uint16_t channels = 1; channels <= 8; ++channels) {
    SCOPED_TRACE(::testing::Message() << family << ": " << channels << " channels on speaker configuration " << speakers);
    RenderReport report;
    const ktest::WavAudio out = Play(family, channels, speakers, &report);
    const bool carried = (PositionsOf(channels) & ~SpeakersOf(speakers)) == 0 && !(channels == 7 && speakers != 7);
    EXPECT_EQ(report.placement.discrete, carried);
    ASSERT_GT(out.Frames(), kLayoutRate / 4);
    if (carried) {
      ASSERT_EQ(out.channels, channels);
      for (uint16_t c = 0; c < channels; ++c) {
        const std::vector<double> window = Window(out, c);
        for (uint16_t t = 0; t < channels; ++t) {
          const double db = Level(window, ToneHz(t));
          if (t == c) {
            EXPECT_NEAR(db, -12.0, 0.5) << "channel " << c << " lost its tone";
          } else {
            EXPECT_LT(db, -60.0) << "channel " << c << " carries channel " << t << "'s tone";
          }
        }
      }
    } else {
      EXPECT_EQ(out.channels, std::popcount(SpeakersOf(speakers))) << "the decoded file has the configuration's speakers";
      EXPECT_EQ(out.channelMask != 0 ? out.channelMask : ktest::DefaultChannelMask(out.channels), SpeakersOf(speakers));
      EXPECT_FALSE(report.placement.folded.empty());
      std::vector<std::vector<double>> windows;
      for (uint16_t c = 0; c < out.channels; ++c) windows.push_back(Window(out, c));
      for (uint16_t t = 0; t < channels; ++t) {
        double loudest = -200.0;
        for (const std::vector<double>& window : windows) loudest = std::max(loudest, Level(window, ToneHz(t)));
        EXPECT_GT(loudest, -30.0) << "channel " << t << "'s tone was lost in the fold-down";
      }
    }
  }
}

// The R307 can send the 5.1 surround pair to its back slots instead of the
// side ones: the decoding follows the driver there too.
TEST_F(SpeakerLayoutTest, SurroundPairFollowsTheDriverToTheBackSlots) {
  for (bool toBack : {false, true}) {
    SCOPED_TRACE(toBack ? "surround to back" : "surround to side");
    RenderReport report;
    const ktest::WavAudio out = Play("r307", 6, 6, &report, toBack);
    ASSERT_EQ(out.channels, 6);
    EXPECT_EQ(report.placement.deviceChannel[4], toBack ? 6 : 4) << "the device slot of the left surround channel";
    for (uint16_t c = 4; c < 6; ++c) EXPECT_NEAR(Level(Window(out, c), ToneHz(c)), -12.0, 0.5) << "channel " << c;
  }
}

// Every multichannel family, every speaker configuration.
INSTANTIATE_TEST_SUITE_P(Configurations, SpeakerLayoutTest,
                         ::testing::Combine(::testing::Values("r307", "r307b", "9126", "r584"),
                                            ::testing::Values(4u, 3u, 6u, 7u, 1u, 5u, 19u, 20u)));

}  // namespace
