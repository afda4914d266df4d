// The speaker test file: the canonical header for N channels at 8 kHz and
// the slot's clip in the channel the slot rule gives, silence elsewhere;
// each slot's clip is its own tone, so the file shows where a slot landed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <span>

#include "app/players/speaker_clip_resources.h"
#include "app/players/speaker_clip_tones.h"
#include "app/players/spk_test_res.h"
#include "app/shell/common/app_settings.h"
#include "tests/app/support/app_files_fixture.h"
#include "tests/support/signal_meters.h"

namespace {

class SpkTestResTest : public apptest::AppFilesTest {
 protected:
  void SetUp() override {
    AppFilesTest::SetUp();
    ASSERT_TRUE(RegisterSpeakerClipResources(nullptr));
    CAppSettings::GetInstance()->InitModulePaths();
    CAppSettings::GetInstance()->InitUserSettingsFile();
  }
  // One channel of the test file, at full scale 1.
  static std::vector<double> Channel(const std::string& file, int channels, int channel) {
    std::vector<double> out;
    for (size_t at = 44 + 2 * channel; at + 2 <= file.size(); at += 2 * channels) {
      int16_t s;
      std::memcpy(&s, file.data() + at, 2);
      out.push_back(s / 32768.0);
    }
    return out;
  }
};

TEST_F(SpkTestResTest, SlotOneInStereoIsByteExact) {
  CSpkTestRes res;
  ASSERT_TRUE(res.MakeTestWave(2, 1));
  const std::string path = res.GetFilePath();
  EXPECT_EQ(path, CAppSettings::GetInstance()->SettingsFolder() + "spktest_temp.wav");
  const std::string file = ReadWhole(path);
  const uint32_t dataBytes = kSpeakerClipFrames * 4;
  ASSERT_EQ(file.size(), 44 + dataBytes);
  // RIFF, 36 + data, WAVE, "fmt " 16, PCM, 2 channels, 8000 Hz, 32000 B/s, block 4, 16 bits, data.
  const unsigned char header[44] = {'R', 'I', 'F', 'F', 0x24, 0x7D, 0x00, 0x00, 'W', 'A', 'V', 'E', 'f', 'm', 't',
                                    ' ', 16, 0, 0, 0, 1, 0, 2, 0, 0x40, 0x1F, 0, 0, 0x00, 0x7D, 0, 0, 4, 0, 16, 0,
                                    'd', 'a', 't', 'a', 0x00, 0x7D, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(file.data(), header, 44), 0);
  // The clip resource's samples, frame by frame, in the second channel.
  HRSRC clip = FindResourceA(nullptr, MAKEINTRESOURCEA(5069), "WAVE");
  ASSERT_NE(clip, nullptr);
  const auto* samples = static_cast<const unsigned char*>(LockResource(LoadResource(nullptr, clip))) + 44;
  for (int i = 0; i < kSpeakerClipFrames; ++i) {
    ASSERT_EQ(std::memcmp(file.data() + 44 + 4 * i + 2, samples + 2 * i, 2), 0) << "frame " << i;
    ASSERT_EQ(file[44 + 4 * i], 0);
    ASSERT_EQ(file[44 + 4 * i + 1], 0);
  }
}

TEST_F(SpkTestResTest, EachSlotSoundsInTheChannelItsLayoutGives) {
  struct Case {
    int channels, slot, position;  // -1: nowhere
  };
  const Case cases[] = {{6, 6, 4}, {6, 7, 5}, {4, 7, 3}, {4, 6, 2}, {8, 6, 6}, {8, 2, 2}, {1, 0, 0}, {2, 5, -1}};
  CSpkTestRes res;
  for (const Case& c : cases) {
    ASSERT_TRUE(res.MakeTestWave(c.channels, c.slot));
    const std::string file = ReadWhole(res.GetFilePath());
    for (int channel = 0; channel < c.channels; ++channel) {
      const std::vector<double> samples = Channel(file, c.channels, channel);
      const double level = ktest::ToneLevelDb(samples, SpeakerClipToneHz(c.slot), kSpeakerClipRate);
      if (channel == c.position) {
        EXPECT_NEAR(level, 20 * std::log10(kSpeakerClipPeak / 32768), 0.5) << c.channels << "/" << c.slot;
      } else {
        EXPECT_EQ(ktest::Peak(samples), 0.0) << c.channels << "/" << c.slot << " channel " << channel;
      }
    }
  }
}

TEST_F(SpkTestResTest, RefusesWhatItCannotWrite) {
  CSpkTestRes res;
  EXPECT_FALSE(res.MakeTestWave(0, 0));
  EXPECT_FALSE(res.MakeTestWave(9, 0));
  EXPECT_FALSE(res.MakeTestWave(2, 8));
  EXPECT_FALSE(res.MakeTestWave(2, -1));
  // A folder in the file's place: the write fails and says so.
  ASSERT_TRUE(CreateDirectoryA(res.GetFilePath().c_str(), nullptr));
  EXPECT_FALSE(res.MakeTestWave(2, 0));
  RemoveDirectoryA(res.GetFilePath().c_str());
}

}  // namespace
