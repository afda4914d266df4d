// The voice recorders' PCM16 converters: unit arithmetic, channel changes and
// the 6:1 rate changes measured as filters.
#include "driver/core/pcm16_converters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "tests/support/signal_meters.h"

namespace {

std::vector<SHORT> Convert(Pcm16Conversion kind, const std::vector<SHORT>& input, Pcm16History& history) {
  const Pcm16Unit unit = Pcm16UnitOf(kind);
  // Output is sized from the unit's byte ratio plus eight spare samples; in gets all input bytes
  // and out receives the bytes produced, which sets the returned length.
  std::vector<SHORT> output(input.size() * 2 / unit.InputBytes * unit.OutputBytes / 2 + 8);
  ULONG in = static_cast<ULONG>(input.size() * 2), out = 0;
  EXPECT_EQ(Pcm16Convert(kind, input.data(), output.data(), &in, &out, &history), STATUS_SUCCESS);
  output.resize(out / 2);
  return output;
}

TEST(Pcm16Converters, UnitsQueriesAndBadCalls) {
  struct Case {
    Pcm16Conversion kind;
    ULONG wanted, input;
  };
  const Case cases[] = {{Pcm16StereoToMono, 100, 200},    {Pcm16MonoToStereo, 100, 50},
                        {Pcm16Decimate, 100, 600},        {Pcm16DecimateToMono, 100, 1200},
                        {Pcm16DecimateMonoToStereo, 100, 300}, {Pcm16Interpolate, 96, 16},
                        {Pcm16InterpolateToMono, 96, 32}, {Pcm16InterpolateMonoToStereo, 96, 8}};
  // With null buffers, in = 0 and out = bytes wanted, the call reports in as the input bytes
  // needed. For example, 100 bytes of Decimate need 600 (6:1) and DecimateToMono needs 1200 (6:1
  // and 2:1), while 96 bytes of Interpolate need 16.
  for (const Case& c : cases) {
    ULONG in = 0, out = c.wanted;
    EXPECT_EQ(Pcm16Convert(c.kind, nullptr, nullptr, &in, &out, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(in, c.input) << "kind " << c.kind;
  }
  SHORT buffer[4] = {};
  ULONG count = 4;
  Pcm16History history = {};
  // A null output, a null input count and the out-of-range ConversionCount kind each fail.
  EXPECT_EQ(Pcm16Convert(Pcm16StereoToMono, buffer, nullptr, &count, &count, &history), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Pcm16Convert(Pcm16StereoToMono, buffer, buffer, nullptr, &count, &history), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Pcm16Convert(Pcm16ConversionCount, buffer, buffer, &count, &count, &history), STATUS_UNSUCCESSFUL);
}

TEST(Pcm16Converters, ChannelChangesAtOneRate) {
  Pcm16History history = {};
  // 10 bytes of stereo: two whole frames convert, the odd sample is left over.
  std::vector<SHORT> stereo = {100, 300, -7, -8, 55};
  std::vector<SHORT> out(4);
  ULONG in = 10, produced = 0;
  ASSERT_EQ(Pcm16Convert(Pcm16StereoToMono, stereo.data(), out.data(), &in, &produced, &history), STATUS_SUCCESS);
  // Ten bytes hold two whole stereo frames (8 bytes); only those are consumed, giving 4 bytes of
  // mono. For example, (100 + 300) >> 1 = 200.
  EXPECT_EQ(in, 8u);
  EXPECT_EQ(produced, 4u);
  EXPECT_EQ(out[0], 200);
  EXPECT_EQ(out[1], -8) << "an arithmetic shift rounds toward minus infinity";

  // Six samples of room, but in = 6 bytes covers only the first three. Expanding in place gives 12
  // output bytes that fill the vector.
  std::vector<SHORT> inPlace = {1, -2, 3, 0, 0, 0};
  in = 6;
  ASSERT_EQ(Pcm16Convert(Pcm16MonoToStereo, inPlace.data(), inPlace.data(), &in, &produced, &history), STATUS_SUCCESS);
  EXPECT_EQ(produced, 12u);
  EXPECT_EQ(inPlace, (std::vector<SHORT>{1, 1, -2, -2, 3, 3}));
}

TEST(Pcm16Converters, DecimationSettlesAtTheFiltersDcGain) {
  Pcm16History history = {};
  // 96 stereo frames at 6:1 give 16 output frames. Frame 11 is the first whose filter history has
  // seen (11 + 1) * 6 = 72 inputs.
  std::vector<SHORT> constant(2 * 96, 1000);
  const std::vector<SHORT> out = Convert(Pcm16Decimate, constant, history);
  ASSERT_EQ(out.size(), 2u * 16);
  EXPECT_EQ(out[2 * 11], 999) << "after 72 inputs the taps sum to 0.99949, truncated";
  EXPECT_EQ(out[2 * 15 + 1], 999);
  EXPECT_LT(out[0], 999) << "still filling the history";
}

// Level of a tone after a rate change, measured at the output rate.
double ToneThrough(Pcm16Conversion kind, double hz, double inRate, double outRate, int outChannels) {
  Pcm16History history = {};
  // Only the mono-to-stereo kinds take one input channel; every other kind is fed stereo.
  const int inChannels = (kind == Pcm16DecimateMonoToStereo || kind == Pcm16InterpolateMonoToStereo) ? 1 : 2;
  const size_t frames = static_cast<size_t>(inRate);  // one second
  std::vector<SHORT> input(frames * inChannels);
  for (size_t n = 0; n < frames; ++n) {
    const double v = 16000.0 * std::sin(2 * std::numbers::pi * hz * n / inRate);
    for (int c = 0; c < inChannels; ++c) input[n * inChannels + c] = static_cast<SHORT>(std::lround(v));
  }
  const std::vector<SHORT> out = Convert(kind, input, history);
  const size_t outFrames = out.size() / outChannels;
  std::vector<double> channel;
  // The first quarter of the output is skipped so the filter's start-up does not skew the level;
  // only channel 0 is measured.
  for (size_t n = outFrames / 4; n < outFrames; ++n) channel.push_back(out[n * outChannels] / 16000.0);
  return ktest::ToneLevelDb(channel, hz, outRate);
}

TEST(Pcm16Converters, RateChangesPassTheVoiceBandAndStopImages) {
  struct Case {
    Pcm16Conversion kind;
    double hz, inRate, outRate;
    int outChannels;
    double minDb, maxDb;
  };
  // A 1 kHz tone lies well inside the voice band at both rates, so every kind must pass it within
  // half a decibel.
  const Case cases[] = {
      {Pcm16Decimate, 1000, 48000, 8000, 2, -0.5, 0.5},
      {Pcm16DecimateToMono, 1000, 48000, 8000, 1, -0.5, 0.5},
      {Pcm16DecimateMonoToStereo, 1000, 48000, 8000, 2, -0.5, 0.5},
      {Pcm16Interpolate, 1000, 8000, 48000, 2, -0.5, 0.5},
      {Pcm16InterpolateToMono, 1000, 8000, 48000, 1, -0.5, 0.5},
      {Pcm16InterpolateMonoToStereo, 1000, 8000, 48000, 2, -0.5, 0.5},
  };
  for (const Case& c : cases) {
    const double db = ToneThrough(c.kind, c.hz, c.inRate, c.outRate, c.outChannels);
    EXPECT_GE(db, c.minDb) << "kind " << c.kind;
    EXPECT_LE(db, c.maxDb) << "kind " << c.kind;
  }
  // A 7 kHz tone at 48 kHz has no place at 8 kHz: it must not fold down to 1 kHz.
  Pcm16History history = {};
  // At 8 kHz a 7 kHz tone would fold to 8 - 7 = 1 kHz, so the level is measured at 1 kHz over
  // output frames from one quarter to the end.
  std::vector<SHORT> input(2 * 48000);
  for (size_t n = 0; n < 48000; ++n) {
    input[2 * n] = input[2 * n + 1] = static_cast<SHORT>(std::lround(16000.0 * std::sin(2 * std::numbers::pi * 7000 * n / 48000.0)));
  }
  const std::vector<SHORT> out = Convert(Pcm16Decimate, input, history);
  std::vector<double> left;
  for (size_t n = out.size() / 8; n < out.size() / 2; ++n) left.push_back(out[2 * n] / 16000.0);
  EXPECT_LT(ktest::ToneLevelDb(left, 1000, 8000), -30.0);
  // The interpolator's first image of a 1 kHz tone (7 kHz at 48 kHz) is held down too.
  history = {};
  // Upsampling a 1 kHz tone by 6 leaves its first image at 8 - 1 = 7 kHz; that level at 48 kHz
  // must stay below -30 dB.
  std::vector<SHORT> low(2 * 8000);
  for (size_t n = 0; n < 8000; ++n) {
    low[2 * n] = low[2 * n + 1] = static_cast<SHORT>(std::lround(16000.0 * std::sin(2 * std::numbers::pi * 1000 * n / 8000.0)));
  }
  const std::vector<SHORT> up = Convert(Pcm16Interpolate, low, history);
  std::vector<double> upLeft;
  for (size_t n = up.size() / 8; n < up.size() / 2; ++n) upLeft.push_back(up[2 * n] / 16000.0);
  EXPECT_LT(ktest::ToneLevelDb(upLeft, 7000, 48000), -30.0);
}

}  // namespace
