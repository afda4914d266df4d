// The vocal-effects echo row with the karaoke block of the real driver: the
// R307B's karaoke, with the vocal-effects interface's echo switch and gain
// scripted in front of it. The echo comes back after karaoke goes off and
// on, a record-source change switches it off and forgets it, switching it on
// asks for the microphone, and a refused gain puts the slider back.
#include <set>
#include <vector>

#include "app/device/dev_event_instance.h"
#include "tests/app/pages/karaoke/karaoke_fixture.h"
#include "tests/app/support/programmable_driver.h"

namespace karaoketest {
namespace {

class EchoMemoryTest : public KaraokePageTest {
 protected:
  void SetUp() override {
    KaraokePageTest::SetUp();
    // The real device with the vocal-effects echo kept by the double and
    // VoiceEX answered present.
    echo_ = apptest::ProgrammableDriver::Install();
    echo_->ints["MicEcho"] = 0;
    echo_->ints["MicEchoGain"] = 0;
    echo_->ints["VoiceEx"] = 0;
    CDSPFuncSDK::ForgetCachedValues();
    ASSERT_TRUE(CVistaKaraoakeFunc::GetInstance()->SetMicDefault()) << "the microphone records";
  }
  // The magic voice the device answers.
  void ReadVoiceAs(int voice) {
    echo_->Answer("GetMagic", [voice](int* v) {
      *v = voice;
      return TRUE;
    });
  }
  apptest::ProgrammableDriver* echo_ = nullptr;
};

TEST_F(EchoMemoryTest, EchoComesBackWithKaraoke) {
  ASSERT_TRUE(device()->KVSUP_W_SetKaraokeEnable(1));
  CKaraokeWnd& page = OpenPage();
  ASSERT_TRUE(page.HasEchoRow());
  EXPECT_TRUE(page.IsCompact()) << "the vocal-effects row replaces the microphone-effect group";
  Click(IDC_KARAOKE_CADRELLE_ECHO);
  EXPECT_EQ(echo_->ints["MicEcho"], 1);
  EXPECT_TRUE(page.ButtonOf(IDC_KARAOKE_CADRELLE_ECHO)->IsActive());
  EXPECT_TRUE(page.SliderOf(IDC_KARAOKE_SLIDER_CADRELLE_ECHO)->IsSliderEnabled());
  DragSlider(IDC_KARAOKE_SLIDER_CADRELLE_ECHO, -5);
  EXPECT_EQ(echo_->ints["MicEchoGain"], -5);

  Click(IDC_KARAOKE_ON);
  EXPECT_EQ(Read().on, 0);
  EXPECT_EQ(echo_->ints["MicEcho"], 0) << "karaoke off takes the echo with it";
  EXPECT_TRUE(page.IsRememberedEchoOn());
  EXPECT_TRUE(page.ButtonOf(IDC_KARAOKE_CADRELLE_ECHO)->IsActive()) << "shown as remembered";
  EXPECT_FALSE(page.ButtonOf(IDC_KARAOKE_CADRELLE_ECHO)->IsWindowEnabled());
  Click(IDC_KARAOKE_ON);
  EXPECT_EQ(Read().on, 1);
  EXPECT_EQ(echo_->ints["MicEcho"], 1) << "and karaoke on brings it back";

  // Reset puts the echo gain to 0 as well.
  Click(IDC_KARAOKE_RESET);
  EXPECT_EQ(echo_->ints["MicEchoGain"], 0);
  EXPECT_EQ(Read().vocal, 50);
}

// A refused write leaves the page's value: the slider goes back.
TEST_F(EchoMemoryTest, RefusedGainPutsTheSliderBack) {
  ASSERT_TRUE(device()->KVSUP_W_SetKaraokeEnable(1));
  echo_->ints["MicEcho"] = 1;
  echo_->ints["MicEchoGain"] = 3;
  CKaraokeWnd& page = OpenPage();
  ASSERT_EQ(page.SliderOf(IDC_KARAOKE_SLIDER_CADRELLE_ECHO)->GetPos(), 3);
  echo_->failing.insert("SetMicEchoGain");
  DragSlider(IDC_KARAOKE_SLIDER_CADRELLE_ECHO, 9);
  EXPECT_GT(echo_->Count("SetMicEchoGain"), 0) << "each move was tried";
  EXPECT_EQ(echo_->ints["MicEchoGain"], 3);
  EXPECT_EQ(page.SliderOf(IDC_KARAOKE_SLIDER_CADRELLE_ECHO)->GetPos(), 3);
}

// Another record device chosen: the mixer notice or the endpoint callback
// switches the echo off and forgets the remembered state; switching it on
// again asks for the microphone first.
TEST_F(EchoMemoryTest, RecordSourceChangeSwitchesTheEchoOff) {
  ASSERT_TRUE(device()->KVSUP_W_SetKaraokeEnable(1));
  echo_->ints["MicEcho"] = 1;
  CKaraokeWnd& page = OpenPage();
  for (int route = 0; route < 2; ++route) {
    SCOPED_TRACE(route == 0 ? "mixer notice" : "endpoint callback");
    echo_->ints["MicEcho"] = 1;
    page.RefreshState();
    ASSERT_TRUE(page.ButtonOf(IDC_KARAOKE_CADRELLE_ECHO)->IsActive());
    ASSERT_TRUE(MakeOtherRecordDeviceDefault());
    if (route == 0) {
      CDevEventInstance::GetInstance()->NotifyMixerControlChange();
    } else {
      CDevEventInstance::GetInstance()->NotifyCallbackVistaMixer(0, GUID{});
    }
    apptest::Pump();
    EXPECT_EQ(echo_->ints["MicEcho"], 0);
    EXPECT_FALSE(page.ButtonOf(IDC_KARAOKE_CADRELLE_ECHO)->IsActive());
    EXPECT_FALSE(page.IsRememberedEchoOn());
    ASSERT_TRUE(CVistaKaraoakeFunc::GetInstance()->SetMicDefault());
  }
  // The microphone still recording: a mixer notice changes nothing.
  echo_->ints["MicEcho"] = 1;
  echo_->ClearTrace();
  CDevEventInstance::GetInstance()->NotifyMixerControlChange();
  EXPECT_EQ(echo_->Count("SetMicEcho"), 0) << "no echo or gain write";

  echo_->ints["MicEcho"] = 0;
  page.RefreshState();
  ASSERT_TRUE(MakeOtherRecordDeviceDefault());
  OnNextModal([](CWnd& notice) { notice.SendMessage(WM_COMMAND, IDOK); });
  Click(IDC_KARAOKE_CADRELLE_ECHO);
  EXPECT_FALSE(container.modalAct) << "the notice came";
  EXPECT_EQ(echo_->ints["MicEcho"], 1);
  EXPECT_TRUE(CVistaKaraoakeFunc::GetInstance()->IsMainDeviceDefault());
}

// A magic voice outside 0..4 from the device names no button: nothing is
// shown checked, and Reset still checks "Default".
TEST_F(EchoMemoryTest, MagicVoiceOutOfRangeNamesNoButton) {
  echo_->Answer("GetVoiceEx", [](int* v) {
    *v = 0;
    return FALSE;
  });
  ReadVoiceAs(9);
  ASSERT_TRUE(device()->KVSUP_W_SetKaraokeEnable(1));
  CKaraokeWnd& page = OpenPage();
  ASSERT_FALSE(page.IsCompact());
  for (UINT id = IDC_KARAOKE_MAGIC_DEFAULT; id <= IDC_KARAOKE_MAGIC_FEMALE; ++id) {
    EXPECT_FALSE(page.ButtonOf(id)->IsActive()) << id;
  }
  Click(IDC_KARAOKE_RESET);
  EXPECT_TRUE(page.ButtonOf(IDC_KARAOKE_MAGIC_DEFAULT)->IsActive());
  echo_->Forget("GetMagic");
  EXPECT_EQ(Read().voice, 0);
}

}  // namespace
}  // namespace karaoketest
