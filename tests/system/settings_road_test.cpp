// The settings road end to end: a setting sent as the control program sends
// it (a private property request on function A's topology filter, here
// through kestrel-sim's own setting code) changes what the device plays, as
// measured at the device.
#include <gtest/gtest.h>
#include <ksim/clock.h>
#include <pcsim/ks_client.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <algorithm>

#include "driver/effects/equalizer/graphic_equalizer_tables.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/signal_generators.h"
#include "tests/support/signal_meters.h"
#include "tools/kestrel-sim/render_job.h"
#include "tools/kestrel-sim/sim_settings.h"

namespace {

using kestrel::sim::SimMachine;

constexpr double kSettingsRate = 48000;
constexpr double kAmplitude = 0.25;

std::complex<double> BandPass(ULONG band, double hz) {
  const GraphicEqCoefficientSet& set = GraphicEqCoefficientsForRate(48000);
  const std::complex<double> z1 = std::polar(1.0, -2 * M_PI * hz / kSettingsRate), z2 = z1 * z1;
  return (1.0 - z2) / (1.0 + double(set.a1[band]) * z1 + double(set.a2[band]) * z2);
}

// Where a band's resonator peaks at 48 kHz.
double BandCentreHz(ULONG band) {
  double best = 0, bestHz = 0;
  for (double hz = 20; hz < 20000; hz *= 1.0005) {
    if (std::abs(BandPass(band, hz)) > best) best = std::abs(BandPass(band, hz)), bestHz = hz;
  }
  return bestHz;
}

// What the equalizer's band design gives at a frequency when one band is set
// to a gain: the engine lowers every band by a positive mean gain, then the
// bank adds each band's scaled band-pass to the direct path.
double DesignGainDb(ULONG band, double gainDb, double hz) {
  const GraphicEqCoefficientSet& set = GraphicEqCoefficientsForRate(48000);
  const double mean = std::max(0.0, gainDb / kGraphicEqBands);
  std::complex<double> h = 1.0;
  for (ULONG j = 0; j < kGraphicEqBands; ++j) {
    const double g = (j == band ? gainDb : 0.0) - mean;
    h += (std::pow(10.0, g / 20) - 1) * double(set.scale[j]) * BandPass(j, hz);
  }
  return 20 * std::log10(std::abs(h));
}

class SettingsRoadTest : public ktest::MachineTest {
 protected:
  void TearDown() override {
    machine_.Shutdown();
    MachineTest::TearDown();
  }
  // Starts an r307 with the settings applied through the private property
  // set, plays a stereo tone and returns one channel of what the device got
  // (decoded for that many channels).
  std::vector<double> PlayTone(const std::vector<std::string>& settings, double hz, uint16_t channel = 0,
                               uint16_t outputChannels = 2, double toneSeconds = 0.5) {
    const auto* family = kestrel::sim::FindFamily("r307");
    std::string error;
    EXPECT_TRUE(machine_.Boot(&error)) << error;
    kestrel::sim::PrepareSettings(machine_, settings);
    EXPECT_TRUE(machine_.PlugAndStart(*family, &error)) << error;
    EXPECT_TRUE(kestrel::sim::ApplySettings(machine_, settings, &error)) << error;
    ktest::WavAudio input;
    input.sampleRate = static_cast<uint32_t>(kSettingsRate);
    input.channels = 2;
    const ktest::Signal tone = ktest::Sine(hz, kSettingsRate, static_cast<size_t>(kSettingsRate * toneSeconds), kAmplitude);
    for (double s : tone) input.samples.insert(input.samples.end(), {s, s});
    // Decoded as the driver placed the channels: the speakers' channels, or the input's when they carry it.
    const ktest::WavAudio out = kestrel::sim::PlayAndDecode(machine_, input, 0.6, &error);
    EXPECT_EQ(out.channels, outputChannels) << error;
    if (out.channels != outputChannels) return {};
    std::vector<double> one;
    for (size_t f = 0; f < out.Frames(); ++f) one.push_back(out.samples[f * outputChannels + channel]);
    machine_.Shutdown();
    return one;
  }
  // The tone's level over a settled stretch in the middle of the output.
  static double LevelDb(const std::vector<double>& left, double hz) {
    const size_t begin = static_cast<size_t>(0.2 * kSettingsRate), length = static_cast<size_t>(0.2 * kSettingsRate);
    if (left.size() < begin + length) return -200;
    return ktest::ToneLevelDb(std::span<const double>(left).subspan(begin, length), hz, kSettingsRate, kAmplitude);
  }
  SimMachine machine_;
};

TEST_F(SettingsRoadTest, AnEqualizerBandRaisesItsToneByTheSetGain) {
  const ULONG band = 5;
  const double hz = BandCentreHz(band);
  const double flat = LevelDb(PlayTone({"reverb=off"}, hz), hz);
  EXPECT_NEAR(flat, 0.0, 0.05) << "passed through at " << hz << " Hz";
  const double raised = LevelDb(PlayTone({"reverb=off", "eq.band5=6"}, hz), hz);
  EXPECT_NEAR(raised - flat, DesignGainDb(band, 6, hz), 0.1) << hz << " Hz";
  EXPECT_GT(raised - flat, 3.0) << "the tone is clearly raised";
  const double cut = LevelDb(PlayTone({"reverb=off", "eq.band5=-9"}, hz), hz);
  EXPECT_NEAR(cut - flat, DesignGainDb(band, -9, hz), 0.1) << hz << " Hz";
}

TEST_F(SettingsRoadTest, KeyShiftMovesTheToneUpAnOctave) {
  const double hz = 440;
  const std::vector<double> plain = PlayTone({"reverb=off"}, hz);
  const std::vector<double> shifted = PlayTone({"reverb=off", "key-shift=12"}, hz);
  EXPECT_NEAR(LevelDb(plain, hz), 0.0, 0.05);
  EXPECT_LT(LevelDb(shifted, hz), -20.0) << "the original pitch is gone";
  EXPECT_GT(LevelDb(shifted, 2 * hz), -6.0) << "the octave above carries the tone";
}

TEST_F(SettingsRoadTest, AReverbPresetLeavesATailAfterTheTone) {
  // The tone stops at 0.3 s; the last 0.15 s of the run is what follows it.
  auto tail = [&](const std::vector<std::string>& settings) {
    const std::vector<double> out = PlayTone(settings, 1000, 0, 2, 0.3);
    const size_t from = out.size() - static_cast<size_t>(0.15 * kSettingsRate);
    return ktest::Rms(std::span<const double>(out).subspan(from));
  };
  EXPECT_EQ(tail({"reverb=off"}), 0.0);
  EXPECT_GT(ktest::AmplitudeToDb(tail({"reverb=19", "reverb.room=2"})), -70.0) << "a large hall rings on";
}

}  // namespace
