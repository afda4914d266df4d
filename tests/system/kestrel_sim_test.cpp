// The main job run as the README runs it: the program plays its input through
// the simulated device and its output holds the same audio.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <string>

#include "tools/common/wav_file.h"
#include "tools/kestrel-sim/render_job.h"

namespace {

namespace fs = std::filesystem;

int RunSim(const std::string& arguments) {
  const std::string command = std::string(KESTREL_SIM_PATH) + " " + arguments + " > /dev/null 2>&1";
  const int result = std::system(command.c_str());
  return WIFEXITED(result) ? WEXITSTATUS(result) : -1;
}

class KestrelSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kestrel-sim-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(KestrelSimTest, OutputHoldsTheInputAfterTheLatency) {
  const fs::path in = dir_ / "in.wav", out = dir_ / "out.wav";
  ktest::WriteWav(in, kestrel::sim::BuiltInSignal(48000, 2, 0.5));
  const ktest::WavAudio input = ktest::ReadWav(in);  // as 16-bit samples
  // With the global reverb off the chain passes the audio through.
  ASSERT_EQ(RunSim("--quiet --family r307 --set reverb=off --input " + in.string() + " --output " + out.string()), 0);
  const ktest::WavAudio output = ktest::ReadWav(out);
  ASSERT_EQ(output.channels, 2);
  ASSERT_EQ(output.sampleRate, 48000u);
  // Where the input's first 64 frames arrived unchanged.
  size_t start = 0;
  auto matchesAt = [&](size_t d) {
    for (size_t k = 0; k < 64 * 2; ++k) {
      if (output.samples[d * 2 + k] != input.samples[k]) return false;
    }
    return true;
  };
  while (start + 64 <= output.Frames() && !matchesAt(start)) ++start;
  ASSERT_LT(start + input.Frames(), output.Frames() + 1) << "the whole input arrived";
  size_t differing = 0;
  for (size_t i = 0; i < input.samples.size(); ++i) differing += output.samples[start * 2 + i] != input.samples[i];
  EXPECT_EQ(differing, 0u);
}

TEST_F(KestrelSimTest, BadArgumentsAndUnreadableFilesFailWithAClearExit) {
  EXPECT_EQ(RunSim("--family nosuch"), 2);
  EXPECT_EQ(RunSim("--channels 9"), 2);
  EXPECT_EQ(RunSim("--set nosuch=1"), 2);
  EXPECT_EQ(RunSim("--set eq.band3=40"), 2) << "outside the band's range";
  EXPECT_EQ(RunSim("--seconds -1"), 2);
  EXPECT_EQ(RunSim("--bogus"), 2);
  EXPECT_EQ(RunSim("--input " + (dir_ / "missing.wav").string()), 1);
  const fs::path junk = dir_ / "junk.wav";
  std::FILE* f = std::fopen(junk.c_str(), "wb");
  std::fputs("RIFF....WAVEjunk", f);
  std::fclose(f);
  EXPECT_EQ(RunSim("--input " + junk.string()), 1);
  EXPECT_EQ(RunSim("--family r318 --channels 6 --seconds 0.1 --output " + (dir_ / "o.wav").string()), 1)
      << "a stereo device cannot play six channels";
}

TEST_F(KestrelSimTest, CaptureModeRecordsTheDeviceInputUnchanged) {
  const fs::path in = dir_ / "mic.wav", out = dir_ / "rec.wav";
  ktest::WriteWav(in, kestrel::sim::BuiltInSignal(48000, 2, 0.5));
  const ktest::WavAudio input = ktest::ReadWav(in);
  ASSERT_EQ(RunSim("--capture --quiet --input " + in.string() + " --output " + out.string()), 0);
  const ktest::WavAudio output = ktest::ReadWav(out);
  ASSERT_EQ(output.channels, 2);
  ASSERT_EQ(output.sampleRate, 48000u);
  size_t start = 0;
  auto matchesAt = [&](size_t d) {
    for (size_t k = 0; k < 64 * 2; ++k) {
      if (output.samples[d * 2 + k] != input.samples[k]) return false;
    }
    return true;
  };
  while (start + 64 <= output.Frames() && !matchesAt(start)) ++start;
  ASSERT_LE(start + input.Frames(), output.Frames()) << "the whole input was recorded";
  size_t differing = 0;
  for (size_t i = 0; i < input.samples.size(); ++i) differing += output.samples[start * 2 + i] != input.samples[i];
  EXPECT_EQ(differing, 0u);

  EXPECT_EQ(RunSim("--capture --rate 32000"), 2);
  ktest::WavAudio mono = input;
  mono.channels = 1;
  ktest::WriteWav(in, mono);
  EXPECT_EQ(RunSim("--capture --input " + in.string() + " --output " + out.string()), 1) << "the device records stereo";
}

}  // namespace
