// The DIVO client tests' fixture.
#include "tests/divo/divo_fixture.h"

#include <gtest/gtest.h>
#include <ksim/clock.h>

#include <cmath>

#include "tests/support/signal_meters.h"
#include "divo/divo_factory.h"
#include "tools/kestrel-sim/render_job.h"

namespace divotest {

// The output is interleaved stereo: left samples carry a tone of amplitude 8192 and right samples
// stay 0. The phase is taken from the absolute frame firstFrame + i, so a chunk starting at frame
// 331 continues exactly where frames 0 to 330 ended. The 48000 matches Stereo16At48k.
std::vector<int16_t> LeftTone(size_t firstFrame, size_t frames) {
  std::vector<int16_t> pcm(frames * 2, 0);
  for (size_t i = 0; i < frames; ++i) {
    const double phase = 2 * M_PI * kToneHz * static_cast<double>(firstFrame + i) / 48000.0;
    pcm[2 * i] = static_cast<int16_t>(std::lround(8192 * std::sin(phase)));
  }
  return pcm;
}

DivoStreamFormat Stereo16At48k() { return DivoStreamFormat{2, 48000, 4, 16, 1}; }

const kestrel::sim::FamilyChoice& DivoTest::Family() { return *kestrel::sim::FindFamily("r307"); }

// Living DIVO objects are counted before the machine boots, so TearDown's comparison covers
// everything the test creates. BeforeStart runs between boot and plug-in, and 50 ms of simulated
// time lets the start complete.
void DivoTest::SetUp() {
  Win32Test::SetUp();
  objects_ = DivoLivingObjects();
  std::string error;
  ASSERT_TRUE(machine_.Boot(&error)) << error;
  BeforeStart();
  ASSERT_TRUE(machine_.PlugAndStart(Family(), &error)) << error;
  ksim::Advance(std::chrono::milliseconds(50));
}

void DivoTest::TearDown() {
  // Any object count different from SetUp's fails the test.
  EXPECT_EQ(DivoLivingObjects(), objects_) << "a DIVO object was left";
  w32sim::UseInProcessMachine();
  machine_.Shutdown();
  Win32Test::TearDown();
}

// Returns the path of device 0 without an identity filter. It returns an empty string when the
// factory cannot be created, which CreateDIVODevice then rejects.
std::string DivoTest::TopologyPath() {
  IDivoFactory* factory = nullptr;
  EXPECT_EQ(divo::CDivoFactory::Create(&factory), S_OK);
  if (factory == nullptr) return {};
  ULONG count = 0;
  char path[DIVO_PATH_CHARS] = {};
  EXPECT_EQ(factory->GetDeviceCount(nullptr, TRUE, &count), S_OK);
  EXPECT_EQ(factory->GetDevicePath(path, nullptr, 0), S_OK);
  factory->Release();
  return path;
}

// Decodes the device's record as two channels and takes its last `frames` frames. It returns each
// channel's tone level and the left channel's THD+N ratio. A short record adds a failure and
// returns a zeroed Played.
DivoTest::Played DivoTest::MeasurePlayed(size_t frames) {
  const ktest::WavAudio out = kestrel::sim::DecodeRecord(machine_.Device().Out(0x01), kestrel::sim::DeviceChannels(2));
  if (out.Frames() < frames) {
    ADD_FAILURE() << "the device received " << out.Frames() << " frames";
    return {};
  }
  std::vector<double> left, right;
  for (size_t i = out.Frames() - frames; i < out.Frames(); ++i) {
    left.push_back(out.samples[i * 2]);
    right.push_back(out.samples[i * 2 + 1]);
  }
  return Played{ktest::ToneLevelDb(left, kToneHz, out.sampleRate), ktest::ToneLevelDb(right, kToneHz, out.sampleRate),
                ktest::ThdPlusNoise(left, kToneHz, out.sampleRate, ktest::kVoicePitchTolerance).ratioDb};
}

}  // namespace divotest
