// The wave-mixer routines on the system mixer of the R307: lines by type and
// number, single controls, a volume with its balance, the 0-25 source scale
// and the microphone as the recording source, each read back from the mixer.
#include <gtest/gtest.h>

#include <cstdlib>

#include "sdk/core/mixer_lines.h"
#include "sdk/core/wave_mixer.h"
#include "tests/sdk/core/sdk_fixture.h"

namespace {

// Opens the mixer in SetUp and closes it in TearDown, so every test starts with a fresh handle in
// mixer_; a failed open stops the test before its body runs.
class MixerLinesTest : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    ASSERT_EQ(kvsdk::MixerOpenByName(&mixer_, nullptr, "no such mixer"), 1) << "mixer 0 when no name matches";
  }
  void TearDown() override {
    kvsdk::MixerClose(&mixer_);
    SdkTest::TearDown();
  }
  HMIXER mixer_ = nullptr;
};

TEST_F(MixerLinesTest, LinesByTypeAndNumber) {
  DWORD count = 0;
  // On the R307, the speakers destination has three sources and the wave-in destination has five.
  ASSERT_EQ(kvsdk::GetLineCount(mixer_, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, &count), 1);
  EXPECT_EQ(count, 3u);
  ASSERT_EQ(kvsdk::GetLineCount(mixer_, MIXERLINE_COMPONENTTYPE_DST_WAVEIN, &count), 1);
  EXPECT_EQ(count, 5u);
  MIXERLINEA line;
  // Source numbers start at 0: number 1 is the microphone, and number 3 is past the three speaker
  // sources, so that call returns 0.
  ASSERT_EQ(kvsdk::GetSourceLine(mixer_, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, 1, &line), 1);
  EXPECT_EQ(line.dwComponentType, static_cast<DWORD>(MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE));
  EXPECT_EQ(kvsdk::GetSourceLine(mixer_, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, 3, &line), 0) << "past the last";
  ASSERT_EQ(kvsdk::GetSourceLineByType(mixer_, MIXERLINE_COMPONENTTYPE_DST_WAVEIN, MIXERLINE_COMPONENTTYPE_SRC_LINE,
                                       &line),
            1);
  EXPECT_EQ(line.dwComponentType, static_cast<DWORD>(MIXERLINE_COMPONENTTYPE_SRC_LINE));
  // A destination the mixer lacks gives 0 from GetLineCount.
  EXPECT_EQ(kvsdk::GetLineCount(mixer_, MIXERLINE_COMPONENTTYPE_DST_HEADPHONES, &count), 0);
  LONG monitoring = 0;
  EXPECT_EQ(kvsdk::AccessMonitoring(mixer_, line.dwLineID, false, &monitoring), 0) << "the R307 has none";
}

TEST_F(MixerLinesTest, ControlsVolumesAndTheRecordingMicrophone) {
  MIXERLINEA mic;
  ASSERT_EQ(kvsdk::GetSourceLineByType(mixer_, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS,
                                       MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, &mic),
            1);
  // Writes each mute state, then sets value to -1 before reading back, so only a real read can
  // match.
  for (LONG mute : {1, 0}) {
    LONG value = mute;
    ASSERT_EQ(kvsdk::AccessControlValue(mixer_, mic.dwLineID, MIXERCONTROL_CONTROLTYPE_MUTE, true, &value), 1);
    value = -1;
    ASSERT_EQ(kvsdk::AccessControlValue(mixer_, mic.dwLineID, MIXERCONTROL_CONTROLTYPE_MUTE, false, &value), 1);
    EXPECT_EQ(value, mute);
  }
  LONG boost = 0;
  EXPECT_EQ(kvsdk::AccessControlValue(mixer_, mic.dwLineID, MIXERCONTROL_CONTROLTYPE_LOUDNESS, false, &boost), 0)
      << "no boost control";

  // Looks up the speakers destination line by component type directly through the system mixer
  // API, to get its line id for the volume calls.
  MIXERLINEA speakers = {};
  speakers.cbStruct = sizeof speakers;
  speakers.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
  ASSERT_EQ(mixerGetLineInfoA(reinterpret_cast<HMIXEROBJ>(mixer_), &speakers,
                              MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE),
            MMSYSERR_NOERROR);
  // Each volume and balance pair is written, the outputs are reset to 0 and -5, and the read must
  // land within 2 percent of the volume and within 2 of the balance.
  for (const auto& [volume, balance] : {std::pair{40000u, 75}, std::pair{52000u, 30}, std::pair{65535u, 50}}) {
    DWORD v = volume;
    int b = balance;
    ASSERT_EQ(kvsdk::AccessLineVolume(mixer_, speakers.dwLineID, true, &v, &b), 1);
    v = 0;
    b = -5;
    ASSERT_EQ(kvsdk::AccessLineVolume(mixer_, speakers.dwLineID, false, &v, &b), 1);
    // The mixer keeps the nearest step of the device's volume node.
    EXPECT_NEAR(static_cast<double>(v), volume, volume * 0.02) << volume;
    EXPECT_NEAR(b, balance, 2) << volume;
  }
  MIXERLINEA lineIn;
  ASSERT_EQ(kvsdk::GetSourceLineByType(mixer_, MIXERLINE_COMPONENTTYPE_DST_WAVEIN, MIXERLINE_COMPONENTTYPE_SRC_LINE,
                                       &lineIn),
            1);
  // Values on the 0-25 source scale are written and must read back within 1.
  for (int scale : {0, 10, 20}) {
    int value = scale;
    ASSERT_EQ(kvsdk::AccessSourceScaleVolume(mixer_, lineIn.dwLineID, true, &value), 1);
    value = -1;
    ASSERT_EQ(kvsdk::AccessSourceScaleVolume(mixer_, lineIn.dwLineID, false, &value), 1);
    EXPECT_NEAR(value, scale, 1);
  }

  // After the line input is selected as the recording source, the microphone reads as not
  // selected.
  ASSERT_EQ(kvsdk::SelectRecordingSourceType(mixer_, MIXERLINE_COMPONENTTYPE_SRC_LINE), 1);
  bool selected = true;
  ASSERT_EQ(kvsdk::AccessRecordingMicrophone(mixer_, false, &selected), 1);
  EXPECT_FALSE(selected);
  ASSERT_EQ(kvsdk::AccessRecordingMicrophone(mixer_, true, &selected), 1);
  ASSERT_EQ(kvsdk::AccessRecordingMicrophone(mixer_, false, &selected), 1);
  EXPECT_TRUE(selected);
}

}  // namespace
