// The main job in the AC-3 and DTS-format digital modes, chosen with --set as
// the control program chooses them: a 5.1 WAV goes through kestrel-sim, its
// output file holds the device's S/PDIF pair, and ffmpeg decodes that file
// as it stands, each input channel's tone in its own channel.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/driver/effects/dts/dts_test_rig.h"
#include "tests/support/run_program.h"
#include "tools/common/wav_file.h"

namespace {

namespace fs = std::filesystem;

int RunSim(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), ktest::ProgramBesideTests(KESTREL_SIM_PATH));
  return ktest::RunProgram(arguments);
}

class KestrelSimDigitalTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kestrel-sim-digital-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_P(KestrelSimDigitalTest, FiveOneComesBackFromFfmpegWithEachChannelInPlace) {
  ASSERT_TRUE(ac3test::FfmpegPresent()) << "ffmpeg (the outside decoder) is not installed: run scripts/bootstrap";
  const uint32_t rate = 48000;
  // One tone per channel (L, R, C, LFE, Ls, Rs), the LFE's at 50 Hz, each at -12 dBFS.
  const double hz[6] = {1000, 2500, 4000, 50, 6000, 9000};
  const double amp[6] = {0.2511886, 0.2511886, 0.2511886, 0.2511886, 0.2511886, 0.2511886};
  const dtstest::Planes planes = dtstest::Tones(rate, hz, amp);
  ktest::WavAudio input;
  input.sampleRate = rate;
  input.channels = 6;
  for (size_t n = 0; n < planes[0].size(); ++n) {
    for (const auto& plane : planes) input.samples.push_back(plane[n]);
  }
  const fs::path in = dir_ / "in.wav", out = dir_ / "out.wav";
  ktest::WriteWav(in, input);
  ASSERT_EQ(RunSim({"--quiet", "--family", "r307", "--set", "reverb=off", "--set", std::string("digital=") + GetParam(),
                    "--input", in.string(), "--output", out.string()}),
            0);

  std::ifstream file(out, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // The wav demuxer finds the bursts in the file as it is; any decode error is fatal.
  const auto decoded = ac3test::DecodeStreamWithFfmpeg(bytes, "wav", "crccheck+bitstream+explode");
  ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
  EXPECT_EQ(decoded.errors, "");
  ASSERT_EQ(decoded.audio.channels, 6u);
  const size_t from = rate / 4, count = rate / 2;
  for (size_t c = 0; c < 6; ++c) {
    const auto plane = ac3test::Plane(decoded.audio, c);
    ASSERT_GE(plane.size(), from + count);
    for (size_t t = 0; t < 6; ++t) {
      const double db = dtstest::Db(dtstest::ToneAmplitude(plane, hz[t], from, count) + 1e-12);
      if (t == c) {
        EXPECT_NEAR(db, -12.0, 1.5) << GetParam() << " channel " << c;
      } else {
        EXPECT_LT(db, -80.0) << GetParam() << " channel " << c << " carries channel " << t << "'s tone";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, KestrelSimDigitalTest, ::testing::Values("ac3", "dts"));

}  // namespace
