// The DTS-format encoder judged by an outside decoder: ffmpeg's spdif
// demuxer (or dts demuxer for raw core frames) and dca decoder. Each tone is
// looked for in its own output channel (ffmpeg's 5.1 order L, R, C, LFE, Ls,
// Rs is the stream's input order) with its gain, SNR and separation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "tests/driver/effects/dts/dts_test_rig.h"
#include "tests/support/kernel_fixture.h"

namespace {

using namespace dtstest;

class DtsDecodeTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    ASSERT_TRUE(ac3test::FfmpegPresent()) << "ffmpeg (the outside decoder) is not installed: run scripts/bootstrap";
  }

  // Encodes through the stream and decodes; every frame must decode without an error.
  ktest::WavAudio EncodeAndDecode(const Planes& planes) {
    const DtsRun run = EncodeThroughDts(planes);
    EXPECT_EQ(run.formatStatus, STATUS_SUCCESS);
    const auto decoded = ac3test::DecodeWithFfmpeg(run.output);
    EXPECT_EQ(decoded.exitCode, 0) << decoded.errors;
    EXPECT_EQ(decoded.errors, "");
    EXPECT_EQ(decoded.audio.channels, 6u);
    EXPECT_EQ(decoded.audio.sampleRate, 48000u);
    EXPECT_EQ(decoded.audio.Frames(), (run.output.size() / 2048 - 1) * 512) << "one decoded frame per burst";
    return decoded.audio;
  }
};

constexpr double kMinus12dB = 0.2511886;
// Analysis and synthesis banks together: decoded sample n + 480 answers input sample n.
constexpr size_t kDecodedDelay = 480;

TEST_F(DtsDecodeTest, CentreToneComesBackAtFullQualityInTheCentre) {
  const double hz[6] = {0, 0, 1000, 0, 0, 0};
  const double amp[6] = {0, 0, kMinus12dB, 0, 0, 0};
  const Planes planes = Tones(512 * 20, hz, amp);
  const auto audio = EncodeAndDecode(planes);
  ASSERT_EQ(audio.channels, 6u);
  const Fit fit = FitDelayAndGain(planes[2], ac3test::Plane(audio, 2), 2048, 4800, kDecodedDelay, kDecodedDelay);
  std::printf("centre 1 kHz -12 dBFS: SNR %.1f dB, gain %+.3f dB\n", fit.snrDb, Db(fit.gain));
  EXPECT_GE(fit.snrDb, 55.0);
  EXPECT_LE(std::abs(Db(fit.gain)), 0.5);
  for (size_t c : {0, 1, 3, 4, 5}) {
    double peak = 0;
    for (double v : ac3test::Plane(audio, c)) peak = std::max(peak, std::abs(v));
    EXPECT_LT(Db(peak + 1e-12), -90.0) << "channel " << c << " carries none of the centre";
  }
}

TEST_F(DtsDecodeTest, SixTonesEachDecodeInTheirOwnChannelWithTheirGain) {
  // Whole periods in 0.2 s windows; one tone per subband region, LFE at 50 Hz.
  const double hz[6] = {1000, 2500, 4000, 50, 6000, 9000};
  const double amp[6] = {kMinus12dB, kMinus12dB, kMinus12dB, kMinus12dB, kMinus12dB, kMinus12dB};
  const Planes planes = Tones(512 * 30, hz, amp);
  const auto audio = EncodeAndDecode(planes);
  ASSERT_EQ(audio.channels, 6u);
  std::vector<std::vector<double>> out;
  for (size_t c = 0; c < 6; ++c) out.push_back(ac3test::Plane(audio, c));
  const size_t lfe = 3;
  for (size_t c = 0; c < 6; ++c) {
    // The LFE's decimation and the decoder's interpolation add their own delay.
    const Fit fit = c == lfe ? FitDelayAndGain(planes[c], out[c], 2048, 9600, 0, 2000)
                             : FitDelayAndGain(planes[c], out[c], 2048, 9600, kDecodedDelay, kDecodedDelay);
    // Separation: the tone's level in its own channel over its level in each other one.
    double separation = 1e9;
    const double own = ToneAmplitude(out[c], hz[c], 4800 + kDecodedDelay, 9600);
    for (size_t o = 0; o < 6; ++o) {
      if (o != c) separation = std::min(separation, Db(own / (ToneAmplitude(out[o], hz[c], 4800 + kDecodedDelay, 9600) + 1e-12)));
    }
    std::printf("channel %zu (%g Hz): SNR %.1f dB, gain %+.3f dB, separation %.1f dB\n", c, hz[c], fit.snrDb,
                Db(fit.gain), separation);
    EXPECT_GE(fit.snrDb, c == lfe ? 25.0 : 45.0) << c;
    // The LFE path (decimation, 8-bit codes, the decoder's interpolation) gives -1.0 dB at 50 Hz.
    EXPECT_LE(std::abs(Db(fit.gain)), c == lfe ? 1.5 : 0.5) << c;
    EXPECT_GE(separation, 60.0) << c;
  }
}

// Fills planes with seeded uniform noise of the given peak.
void AddNoise(Planes* planes, std::initializer_list<int> channels, double peak, uint32_t seed) {
  for (int c : channels) {
    for (double& v : (*planes)[c]) {
      seed = seed * 1103515245u + 12345u;
      v += peak * (((seed >> 8) & 0xFFFF) / 32768.0 - 1.0);
    }
  }
}

TEST_F(DtsDecodeTest, EveryFrameReadsBackByTheSyntaxWithinItsLength) {
  const double hz[6] = {1000, 2500, 4000, 50, 6000, 9000};
  const double amp[6] = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
  Planes planes = Tones(512 * 12, hz, amp);
  AddNoise(&planes, {0, 1, 2, 4, 5}, 0.3, 11);
  const auto frames = CoreFrames(EncodeThroughDts(planes).output);
  ASSERT_GE(frames.size(), 12u);
  for (const auto& frame : frames) {
    const SideInfo s = ReadSideInfo(frame);
    EXPECT_TRUE(s.dsyncOk) << "a DSYNC word after each subsubframe";
    EXPECT_LE(s.endBit, 16248u) << "the frame holds its 2031 bytes";
    EXPECT_GT(s.endBit, 16248u - 64) << "the budget is used";
  }
}

TEST_F(DtsDecodeTest, FullScaleExtremesStayWithinTheFrameAndDecode) {
  // Full-scale squares, alternating extremes and clipped noise at 24-bit resolution.
  Planes planes(6, std::vector<double>(512 * 10, 0.0));
  uint32_t seed = 5;
  for (size_t n = 0; n < planes[0].size(); ++n) {
    planes[0][n] = (n / 24) % 2 ? 1.0 : -1.0;
    planes[1][n] = n % 2 ? 1.0 : -1.0;
    planes[2][n] = n < 2600 ? 0.0 : 1.0;
    planes[3][n] = (n / 480) % 2 ? 1.0 : -1.0;
    for (int c : {4, 5}) {
      seed = seed * 1103515245u + 12345u;
      planes[c][n] = 4.0 * (((seed >> 8) & 0xFFFF) / 65536.0 - 0.5);
    }
  }
  CoreUnderTest core(32);
  const auto raw = core.EncodeRaw(planes);
  for (size_t f = 0; f < raw.size() / kDtsFrameBytes; ++f) {
    const SideInfo s = ReadSideInfo(raw.data() + kDtsFrameBytes * f, kDtsFrameBytes);
    EXPECT_TRUE(s.dsyncOk) << f;
    EXPECT_LE(s.endBit, kDtsFrameBits) << f;
  }
  const auto decoded = DecodeRawDts(raw);
  EXPECT_EQ(decoded.exitCode, 0) << decoded.errors;
  EXPECT_EQ(decoded.errors, "");
  EXPECT_EQ(decoded.audio.Frames(), raw.size() / kDtsFrameBytes * 512);
}

TEST_F(DtsDecodeTest, AnAttackGetsItsOwnScaleFactorsAndNoAudiblePreEcho) {
  // L: a quiet steady 375 Hz tone rises by 54 dB in 1 ms early in frame 12, so
  // that it reaches the subband samples in the frame's second half; C: a steady
  // tone (its transient mode stays 0); noise elsewhere keeps the bits scarce.
  const size_t attack = 512 * 12 + 100;
  const double hz[6] = {375, 0, 1000, 0, 0, 0};
  const double amp[6] = {0.001, 0, 0.25, 0, 0, 0};
  Planes planes = Tones(512 * 24, hz, amp);
  for (size_t n = attack; n < planes[0].size(); ++n) {
    const double rise = n - attack < 48 ? 0.5 - 0.5 * std::cos(M_PI * (n - attack) / 48) : 1.0;
    planes[0][n] *= 1 + 499 * rise;
  }
  AddNoise(&planes, {1, 4, 5}, 0.1, 3);
  const DtsRun run = EncodeThroughDts(planes);
  const auto frames = CoreFrames(run.output);
  ASSERT_GE(frames.size(), 14u);
  const SideInfo before = ReadSideInfo(frames[11]);
  const SideInfo hit = ReadSideInfo(frames[12]);
  const SideInfo after = ReadSideInfo(frames[13]);
  const int centre = 0, left = 1;  // core channels: C, L, R, Ls, Rs
  EXPECT_EQ(before.tmode[left][0], 0);
  EXPECT_EQ(hit.tmode[left][0], 1);
  EXPECT_GE(hit.scale[left][0][1] - hit.scale[left][0][0], 40) << "the quiet half keeps its own small scale";
  EXPECT_EQ(after.tmode[left][0], 0);
  EXPECT_EQ(hit.tmode[centre][1], 0);

  const auto decoded = ac3test::DecodeWithFfmpeg(run.output);
  ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
  const auto l = ac3test::Plane(decoded.audio, 0);
  size_t onset = 0;
  while (onset < l.size() && std::abs(l[onset]) < 0.05) ++onset;
  EXPECT_NEAR(static_cast<double>(onset), static_cast<double>(attack + kDecodedDelay), 24.0) << "the attack in its place";
  // Error power before the attack in 32-sample slices, against the attack's power:
  // long before it, where the first subsubframe's own scale rules, and in the
  // last 128 samples, which the second subsubframe's noise reaches through the
  // synthesis bank whatever the mode. (Coded with one scale factor the middle
  // region rises to -75.5 dB.)
  const double attackPower = 0.5 * 0.5 * 0.5;
  double early = -1e9, middle = -1e9, last = -1e9;
  for (size_t s = attack - 1024; s < attack; s += 32) {
    double e = 0;
    for (size_t n = s; n < s + 32; ++n) e += std::pow(l[n + kDecodedDelay] - planes[0][n], 2);
    const double db = 10 * std::log10(e / 32 / attackPower + 1e-30);
    double& region = s < attack - 320 ? early : s < attack - 128 ? middle : last;
    region = std::max(region, db);
  }
  std::printf("pre-echo against the attack: %.1f dB up to 320 samples before it, %.1f dB from 320 to 128, %.1f dB in the last 128\n",
              early, middle, last);
  EXPECT_LT(early, -85.0);
  EXPECT_LT(middle, -82.0);
  EXPECT_LT(last, -60.0);
}

TEST_F(DtsDecodeTest, DigitalSilenceDecodesAsSilence) {
  const DtsRun run = EncodeThroughDts(Planes(6, std::vector<double>(512 * 8, 0.0)));
  const auto frames = CoreFrames(run.output);
  ASSERT_GE(frames.size(), 8u);
  for (const auto& frame : frames) {
    const SideInfo s = ReadSideInfo(frame);
    for (int ch = 1; ch < 5; ++ch) {
      for (int k = 0; k < 32; ++k) {
        EXPECT_EQ(s.scale[ch][k][0], 0) << ch << "/" << k;
        EXPECT_EQ(s.scale[ch][k][1], 0) << ch << "/" << k;
        EXPECT_EQ(s.pmode[ch][k], 0) << ch << "/" << k;
      }
    }
    EXPECT_EQ(s.lfeScale, 0);
  }
  const auto decoded = ac3test::DecodeWithFfmpeg(run.output);
  ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
  for (size_t c = 0; c < 6; ++c) {
    double peak = 0;
    for (double v : ac3test::Plane(decoded.audio, c)) peak = std::max(peak, std::abs(v));
    EXPECT_LT(peak * 32768, 2.0) << "channel " << c;
  }
}

TEST_F(DtsDecodeTest, AStationaryLowToneIsPredictedAndDecodesBetterForIt) {
  // A 200 Hz tone in L while noise in four channels keeps the bits scarce.
  const double hz[6] = {200, 0, 0, 0, 0, 0};
  const double amp[6] = {kMinus12dB, 0, 0, 0, 0, 0};
  Planes planes = Tones(512 * 30, hz, amp);
  AddNoise(&planes, {1, 2, 4, 5}, 0.1, 7);
  double snr[2];
  for (int off = 0; off < 2; ++off) {
    CoreUnderTest core;
    core->predictionOff = off;
    const auto raw = core.EncodeRaw(planes);
    int toneFrames = 0, noiseSubbands = 0;
    for (size_t f = 1; f < raw.size() / kDtsFrameBytes; ++f) {
      const SideInfo s = ReadSideInfo(raw.data() + kDtsFrameBytes * f, kDtsFrameBytes);
      if (f < 30) toneFrames += s.pmode[1][0];
      for (int ch : {0, 2, 3, 4}) {
        for (int k = 0; k < 32; ++k) noiseSubbands += s.pmode[ch][k];
      }
    }
    EXPECT_EQ(toneFrames, off ? 0 : 29) << "the tone's subband is predicted in every frame after the first";
    EXPECT_LE(noiseSubbands, off ? 0 : 20) << "noise is seldom predictable";
    const auto decoded = DecodeRawDts(raw);
    ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
    snr[off] = FitDelayAndGain(planes[0], ac3test::Plane(decoded.audio, 0), 4096, 9600, kDecodedDelay, kDecodedDelay).snrDb;
  }
  std::printf("200 Hz tone among noise: SNR %.1f dB predicted, %.1f dB without prediction\n", snr[0], snr[1]);
  EXPECT_GE(snr[0], snr[1]);
}

}  // namespace
