// The mixer gateway and its wave-mixer wrapper over the system mixer of the
// simulated machine: a new wrapper per request, the open/close rules, and
// each family of wrapper methods ending in the mixer's controls.
#include <gtest/gtest.h>

#include <cstring>

#include "sdk/include/kv_mixer.h"
#include "sdk/core/wave_mixer.h"
#include "tests/sdk/core/feature_fixture.h"

namespace {

constexpr int kSpeakers = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
constexpr int kMicrophone = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
constexpr int kLineIn = MIXERLINE_COMPONENTTYPE_SRC_LINE;

// SetUp fetches the IKvMixer gateway and asks it for an IKvXPMixer wrapper. TearDown releases that
// wrapper.
class XPMixerTest : public sdktest::FeatureTest {
 protected:
  void SetUp() override {
    FeatureTest::SetUp();
    gateway_ = Feature<IKvMixer>("IKvMixer");
    ASSERT_NE(gateway_, nullptr);
    ASSERT_EQ(gateway_->QueryInterface(IID_IKvXPMixer, reinterpret_cast<void**>(&mixer_)), S_OK);
  }
  void TearDown() override {
    if (mixer_ != nullptr) mixer_->Release();
    FeatureTest::TearDown();
  }
  IKvMixer* gateway_ = nullptr;
  IKvXPMixer* mixer_ = nullptr;
};

TEST_F(XPMixerTest, EachRequestMakesANewWrapperThatOpensOnce) {
  IKvXPMixer* other = nullptr;
  ASSERT_EQ(gateway_->QueryInterface(IID_IKvXPMixer, reinterpret_cast<void**>(&other)), S_OK);
  // Each request makes a separate wrapper, so the second pointer differs from the first.
  EXPECT_NE(other, mixer_);
  other->Release();
  IUnknown* unknown = nullptr;
  // The gateway gives out only the wrapper, and other interfaces are refused.
  EXPECT_EQ(gateway_->QueryInterface(IID_IKvAudio, reinterpret_cast<void**>(&unknown)), E_NOINTERFACE);
  int volume = 0, balance = 0;
  EXPECT_EQ(mixer_->GetMasterVolume(&volume, &balance), E_FAIL) << "no mixer open yet";
  ASSERT_EQ(mixer_->OpenMixer(nullptr, nullptr), S_OK);
  // A second open fails while the first handle is held. Only a close allows a new open.
  EXPECT_EQ(mixer_->OpenMixer(nullptr, nullptr), E_FAIL) << "the first handle stays";
  EXPECT_EQ(mixer_->GetMasterVolume(&volume, &balance), S_OK);
  ASSERT_EQ(mixer_->CloseMixer(), S_OK);
  EXPECT_EQ(mixer_->GetMasterVolume(&volume, &balance), E_FAIL);
  ASSERT_EQ(mixer_->OpenMixer(nullptr, nullptr), S_OK) << "open again after a close";
}

TEST_F(XPMixerTest, WrapperMethodsEndInTheMixersControls) {
  ASSERT_EQ(mixer_->OpenMixer(nullptr, nullptr), S_OK);
  // Both a middle volume and the full 65535 round-trip at balance 50.
  for (const auto& [volume, balance] : {std::pair{30000, 50}, std::pair{65535, 50}}) {
    ASSERT_EQ(mixer_->SetMasterVolume(volume, balance), S_OK);
    int v = -1, b = -2;
    ASSERT_EQ(mixer_->GetMasterVolume(&v, &b), S_OK);
    // The read may differ by up to 655, about 1% of 65535, because the device stores volume in
    // level steps.
    EXPECT_NEAR(v, volume, 655) << "the device's level steps";
    EXPECT_EQ(b, balance);
  }
  for (int mute : {1, 0}) {
    ASSERT_EQ(mixer_->SetMasterMute(mute), S_OK);
    int read = -1;
    ASSERT_EQ(mixer_->GetMasterMute(&read), S_OK);
    EXPECT_EQ(read, mute);
  }
  int count = -1;
  ASSERT_EQ(mixer_->HasLine(kSpeakers, &count), S_OK);
  ASSERT_GT(count, 0);
  // An absent destination line fails and resets the count to 0.
  EXPECT_EQ(mixer_->HasLine(MIXERLINE_COMPONENTTYPE_DST_TELEPHONE, &count), E_FAIL);
  EXPECT_EQ(count, 0);
  // Every source of the speakers, by index, then by type through the 0-25 scale.
  ASSERT_EQ(mixer_->HasLine(kSpeakers, &count), S_OK);
  int volumes = 0, mutes = 0;
  for (int i = 0; i < count; ++i) {
    char name[MIXER_SHORT_NAME_CHARS] = {};
    int id = -1, type = -1;
    ASSERT_EQ(mixer_->GetSourceLineInfo(kSpeakers, i, name, &id, &type), S_OK) << i;
    MIXERLINEA line{};
    // Looking the line up by its type must give back the same line id and short name that the
    // index lookup gave.
    ASSERT_EQ(mixer_->GetLineName(kSpeakers, type, &line), S_OK);
    EXPECT_EQ(static_cast<int>(line.dwLineID), id);
    EXPECT_STREQ(line.szShortName, name);
    int v = -1, b = -1;
    // Not every source has a volume or a mute control, so only successes are counted. At least one
    // of each must exist.
    if (mixer_->SetLineVolume(kSpeakers, type, 20, 50) == S_OK) {
      ASSERT_EQ(mixer_->GetLineVolume(kSpeakers, type, &v, &b), S_OK);
      EXPECT_EQ(v, 20) << name;
      ++volumes;
    }
    // Mute is set by line id and read back by type, so the two ways of addressing a line must
    // agree.
    if (mixer_->SetLineMuteById(id, 1) == S_OK) {
      int mute = 0;
      ASSERT_EQ(mixer_->GetLineMute(kSpeakers, type, &mute), S_OK);
      EXPECT_EQ(mute, 1) << name;
      ++mutes;
    }
  }
  EXPECT_GT(volumes, 0);
  EXPECT_GT(mutes, 0);
  char name[MIXER_SHORT_NAME_CHARS];
  int id = 0;
  // Index count is one past the last source, and a null name buffer is refused.
  EXPECT_EQ(mixer_->GetSourceLineInfo(kSpeakers, count, name, &id, nullptr), E_FAIL) << "past the last source";
  EXPECT_EQ(mixer_->GetSourceLineInfo(kSpeakers, 0, nullptr, &id, nullptr), E_FAIL);
  // The recording selector.
  for (const auto& [source, mic] : {std::pair{kLineIn, 0}, std::pair{kMicrophone, 1}}) {
    // A source the mixer will not select is skipped. A selected microphone reports a mic flag of
    // 1, and line-in reports 0.
    if (mixer_->SetRecordSelect(source) != S_OK) continue;
    int selected = -1, isMic = -1;
    ASSERT_EQ(mixer_->GetRecordSelect(&selected), S_OK);
    EXPECT_EQ(selected, source);
    ASSERT_EQ(mixer_->GetRecordMicSelect(&isMic), S_OK);
    EXPECT_EQ(isMic, mic);
  }
  ASSERT_EQ(mixer_->SetRecordSelect(kLineIn), S_OK);
  // Asking for the microphone after line-in changes the system recording source. A separate handle
  // opened next sees the change.
  ASSERT_EQ(mixer_->SetRecordMicSelect(1), S_OK);
  HMIXER check = nullptr;
  ASSERT_EQ(kvsdk::MixerOpenByName(&check, nullptr, nullptr), 1);
  DWORD type = 0;
  ASSERT_EQ(kvsdk::GetRecordingSourceType(check, &type), 1);
  EXPECT_EQ(type, static_cast<DWORD>(kMicrophone)) << "seen by another handle";
  kvsdk::MixerClose(&check);
}

}  // namespace
