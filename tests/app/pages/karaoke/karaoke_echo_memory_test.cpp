// The vocal-effects echo row with the karaoke block of the real driver: the
// R307B's karaoke, with the vocal-effects interface's echo switch and gain
// scripted in front of it. The echo comes back after karaoke goes off and
// on, a record-source change switches it off and forgets it, switching it on
// asks for the microphone, and a refused gain puts the slider back.
#include <set>
#include <vector>

#include "app/device/dev_event_instance.h"
#include "tests/app/pages/karaoke/karaoke_fixture.h"

namespace karaoketest {
namespace {

// The real device with the vocal-effects echo scripted.
class EchoDevice : public CDriverInstance2 {
 public:
  int echo = 0, gain = 0;
  bool voiceEx = true;
  int voiceRead = kRealVoice;  // the magic voice the device answers, or the driver's
  static constexpr int kRealVoice = -1000;
  std::set<std::string> failing;
  std::vector<std::string> writes;

  BOOL KVSUP_W_GetVoiceExEnable(int* enable) override {
    *enable = 0;
    return voiceEx ? TRUE : FALSE;
  }
  BOOL KVSUP_W_GetKaraokeMagicVoice(int* voice) override {
    if (voiceRead == kRealVoice) return CDriverInstance2::KVSUP_W_GetKaraokeMagicVoice(voice);
    *voice = voiceRead;
    return TRUE;
  }
  BOOL KVSUP_W_GetMicEchoEnable(int* v) override {
    *v = echo;
    return TRUE;
  }
  BOOL KVSUP_W_SetMicEchoEnable(int v) override {
    writes.push_back("echo " + std::to_string(v));
    if (failing.count("echo")) return FALSE;
    echo = v;
    return TRUE;
  }
  BOOL KVSUP_W_GetMicEchoGain(int* v) override {
    *v = gain;
    return TRUE;
  }
  BOOL KVSUP_W_SetMicEchoGain(int v) override {
    writes.push_back("gain " + std::to_string(v));
    if (failing.count("gain")) return FALSE;
    gain = v;
    return TRUE;
  }
};

class EchoMemoryTest : public KaraokePageTest {
 protected:
  void SetUp() override {
    KaraokePageTest::SetUp();
    echo_ = new EchoDevice;
    CDriverInstance2::Replace(echo_);
    ASSERT_NE(echo_->Open(), nullptr);
    CDSPFuncSDK::ForgetCachedValues();
    ASSERT_TRUE(CVistaKaraoakeFunc::GetInstance()->SetMicDefault()) << "the microphone records";
  }
  EchoDevice* echo_ = nullptr;
};

TEST_F(EchoMemoryTest, EchoComesBackWithKaraoke) {
  ASSERT_TRUE(device()->KVSUP_W_SetKaraokeEnable(1));
  CKaraokeWnd& page = OpenPage();
  ASSERT_TRUE(page.HasEchoRow());
  EXPECT_TRUE(page.IsCompact()) << "the vocal-effects row replaces the microphone-effect group";
  Click(IDC_KARAOKE_CADRELLE_ECHO);
  EXPECT_EQ(echo_->echo, 1);
  EXPECT_TRUE(page.ButtonOf(IDC_KARAOKE_CADRELLE_ECHO)->IsActive());
  EXPECT_TRUE(page.SliderOf(IDC_KARAOKE_SLIDER_CADRELLE_ECHO)->IsSliderEnabled());
  DragSlider(IDC_KARAOKE_SLIDER_CADRELLE_ECHO, -5);
  EXPECT_EQ(echo_->gain, -5);

  Click(IDC_KARAOKE_ON);
  EXPECT_EQ(Read().on, 0);
  EXPECT_EQ(echo_->echo, 0) << "karaoke off takes the echo with it";
  EXPECT_TRUE(page.IsRememberedEchoOn());
  EXPECT_TRUE(page.ButtonOf(IDC_KARAOKE_CADRELLE_ECHO)->IsActive()) << "shown as remembered";
  EXPECT_FALSE(page.ButtonOf(IDC_KARAOKE_CADRELLE_ECHO)->IsWindowEnabled());
  Click(IDC_KARAOKE_ON);
  EXPECT_EQ(Read().on, 1);
  EXPECT_EQ(echo_->echo, 1) << "and karaoke on brings it back";

  // Reset puts the echo gain to 0 as well.
  Click(IDC_KARAOKE_RESET);
  EXPECT_EQ(echo_->gain, 0);
  EXPECT_EQ(Read().vocal, 50);
}

// A refused write leaves the page's value: the slider goes back.
TEST_F(EchoMemoryTest, RefusedGainPutsTheSliderBack) {
  ASSERT_TRUE(device()->KVSUP_W_SetKaraokeEnable(1));
  echo_->echo = 1;
  echo_->gain = 3;
  CKaraokeWnd& page = OpenPage();
  ASSERT_EQ(page.SliderOf(IDC_KARAOKE_SLIDER_CADRELLE_ECHO)->GetPos(), 3);
  echo_->failing.insert("gain");
  DragSlider(IDC_KARAOKE_SLIDER_CADRELLE_ECHO, 9);
  EXPECT_FALSE(echo_->writes.empty()) << "each move was tried";
  EXPECT_EQ(echo_->gain, 3);
  EXPECT_EQ(page.SliderOf(IDC_KARAOKE_SLIDER_CADRELLE_ECHO)->GetPos(), 3);
}

// Another record device chosen: the mixer notice or the endpoint callback
// switches the echo off and forgets the remembered state; switching it on
// again asks for the microphone first.
TEST_F(EchoMemoryTest, RecordSourceChangeSwitchesTheEchoOff) {
  ASSERT_TRUE(device()->KVSUP_W_SetKaraokeEnable(1));
  echo_->echo = 1;
  CKaraokeWnd& page = OpenPage();
  for (int route = 0; route < 2; ++route) {
    SCOPED_TRACE(route == 0 ? "mixer notice" : "endpoint callback");
    echo_->echo = 1;
    page.RefreshState();
    ASSERT_TRUE(page.ButtonOf(IDC_KARAOKE_CADRELLE_ECHO)->IsActive());
    ASSERT_TRUE(MakeOtherRecordDeviceDefault());
    if (route == 0) {
      CDevEventInstance::GetInstance()->NotifyMixerControlChange();
    } else {
      CDevEventInstance::GetInstance()->NotifyCallbackVistaMixer(0, GUID{});
    }
    paneltest::Pump();
    EXPECT_EQ(echo_->echo, 0);
    EXPECT_FALSE(page.ButtonOf(IDC_KARAOKE_CADRELLE_ECHO)->IsActive());
    EXPECT_FALSE(page.IsRememberedEchoOn());
    ASSERT_TRUE(CVistaKaraoakeFunc::GetInstance()->SetMicDefault());
  }
  // The microphone still recording: a mixer notice changes nothing.
  echo_->echo = 1;
  echo_->writes.clear();
  CDevEventInstance::GetInstance()->NotifyMixerControlChange();
  EXPECT_TRUE(echo_->writes.empty());

  echo_->echo = 0;
  page.RefreshState();
  ASSERT_TRUE(MakeOtherRecordDeviceDefault());
  OnNextModal([](CWnd& notice) { notice.SendMessage(WM_COMMAND, IDOK); });
  Click(IDC_KARAOKE_CADRELLE_ECHO);
  EXPECT_FALSE(container.modalAct) << "the notice came";
  EXPECT_EQ(echo_->echo, 1);
  EXPECT_TRUE(CVistaKaraoakeFunc::GetInstance()->IsMainDeviceDefault());
}

// A magic voice outside 0..4 from the device names no button: nothing is
// shown checked, and Reset still checks "Default".
TEST_F(EchoMemoryTest, MagicVoiceOutOfRangeNamesNoButton) {
  echo_->voiceEx = false;
  echo_->voiceRead = 9;
  ASSERT_TRUE(device()->KVSUP_W_SetKaraokeEnable(1));
  CKaraokeWnd& page = OpenPage();
  ASSERT_FALSE(page.IsCompact());
  for (UINT id = IDC_KARAOKE_MAGIC_DEFAULT; id <= IDC_KARAOKE_MAGIC_FEMALE; ++id) {
    EXPECT_FALSE(page.ButtonOf(id)->IsActive()) << id;
  }
  Click(IDC_KARAOKE_RESET);
  EXPECT_TRUE(page.ButtonOf(IDC_KARAOKE_MAGIC_DEFAULT)->IsActive());
  echo_->voiceRead = EchoDevice::kRealVoice;
  EXPECT_EQ(Read().voice, 0);
}

}  // namespace
}  // namespace karaoketest
