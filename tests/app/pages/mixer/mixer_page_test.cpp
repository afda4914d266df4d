// The mixer page over the device's wave mixer: its columns per device
// family, its views, sliders and buttons moved by injected mouse input and
// read back from the mixer as another program sees it, and its resets.
#include <cstdlib>

#include "tests/app/pages/mixer/mixer_page_fixture.h"

namespace mixerpagetest {
namespace {

CRect ChildRect(CWnd& page, CWnd* child) {
  if (child == nullptr || child->m_hWnd == nullptr) return CRect(-1, -1, -1, -1);
  CRect r;
  child->GetWindowRect(&r);
  page.ScreenToClient(&r);
  return r;
}

// ---- Columns by device family ------------------------------------------------------------------------

struct FamilyColumns {
  const char* family;
  const char* playback;  // display names; "|" no balance (one channel), "-" volume not readable
  const char* record;
  const char* buttons;  // per record column: s select, m monitor, o options
};

// What each family's topology offers: playback columns are the speaker
// sources with a volume (never the program's own wave line); record columns
// every wave-in source but an analog line whose name is none of the known
// loopback names (the stereo mix input is named so by the installation);
// options where a line has a switch (AGC) beyond volume and mute.
const FamilyColumns kFamilies[] = {
    {"r307", "Line In, MIC|", "Wave, MIC|, Line In, SPDIF In-|, Mix", "s so s so s"},
    {"r307b", "Line In, MIC", "Wave, MIC, Line In, SPDIF In-|, Mix", "s s s so s"},
    {"9126", "Line In, CD, MIC", "Wave, MIC, Line In, CD In, Mix", "s so s s s"},
    {"r584", "Line In, MIC", "Wave, MIC, Line In", "s s s"},
    {"9112", "MIC", "Wave, MIC", "s s"},
    {"r326", "MIC|", "Wave, MIC|", "s so"},
    {"9145", "", "MIC|", "s"},
    {"r318", "", "", ""},
    {"9471", "", "", ""},
    {"9133", "", "", ""},
};

void PrintTo(const FamilyColumns& columns, std::ostream* out) { *out << columns.family; }

class MixerFamilyTest : public MixerPageTest, public ::testing::WithParamInterface<FamilyColumns> {
 protected:
  const kestrel::sim::FamilyChoice& Family() override { return *kestrel::sim::FindFamily(GetParam().family); }
};

TEST_P(MixerFamilyTest, ColumnsFollowWhatTheDeviceOffers) {
  ASSERT_NO_FATAL_FAILURE(OpenPage());
  EXPECT_EQ(Columns(TRUE), GetParam().playback);
  Command(CMixerPage::kIdRecordTab);
  EXPECT_EQ(Columns(FALSE), GetParam().record);
  std::string buttons;
  for (DWORD k = 0; k < page().GetRecordLineCount(); ++k) {
    if (!buttons.empty()) buttons += " ";
    if (page().GetButton(CMixerPage::kIdRecordSelect + k) != nullptr) buttons += "s";
    if (page().GetButton(CMixerPage::kIdRecordMonitor + k) != nullptr) buttons += "m";
    if (page().GetButton(CMixerPage::kIdRecordOptions + k) != nullptr) buttons += "o";
  }
  EXPECT_EQ(buttons, GetParam().buttons);
}

INSTANTIATE_TEST_SUITE_P(Families, MixerFamilyTest, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<FamilyColumns>& info) {
                           return std::string("f") + info.param.family;
                         });

// ---- Views -----------------------------------------------------------------------------------------------

// Column i of the playback view from x 12 at pitch 39: volume (thumb wide,
// track high) at (x+6, 74), balance at (x+2, 52), mute at (x+6, 143); the
// tabs and Reset along the top; each view shows only its own columns.
TEST_F(MixerPageTest, ViewsShowTheirOwnControlsInPlace) {
  ASSERT_NO_FATAL_FAILURE(OpenPage());
  CMixerPage& p = page();
  ASSERT_EQ(p.GetView(), CMixerPage::kPlaybackView);
  ASSERT_EQ(p.GetPlaybackLineCount(), 2u);
  EXPECT_EQ(ChildRect(p, p.GetSlider(CMixerPage::kIdPlaybackVolume + 1)), CRect(57, 74, 68, 140));
  EXPECT_EQ(ChildRect(p, p.GetSlider(CMixerPage::kIdPlaybackBalance + 1)), CRect(53, 52, 74, 60));
  EXPECT_EQ(ChildRect(p, p.GetButton(CMixerPage::kIdPlaybackMute + 1)), CRect(57, 143, 70, 155));
  EXPECT_EQ(p.ColumnRect(1, TRUE), CRect(51, 62, 76, 160));
  EXPECT_EQ(p.LampRect(1, TRUE), CRect(59, 65, 67, 73));
  EXPECT_EQ(ChildRect(p, &p.PlaybackTab(0)), CRect(12, 6, 82, 34));
  EXPECT_EQ(ChildRect(p, &p.RecordTab(0)), CRect(92, 6, 162, 34));
  EXPECT_EQ(ChildRect(p, &p.ResetButton()), CRect(322, 12, 367, 30));
  CString caption;
  p.PlaybackTab(0).GetWindowText(caption);
  EXPECT_STREQ(caption, "Playback");

  auto visible = [&](UINT id) {
    CWnd* w =
        id < CMixerPage::kIdPlaybackMute || (id >= CMixerPage::kIdRecordVolume && id < CMixerPage::kIdSpeakerLevel)
            ? static_cast<CWnd*>(p.GetSlider(id))
            : static_cast<CWnd*>(p.GetButton(id));
    return w != nullptr && w->IsWindowVisible();
  };
  EXPECT_TRUE(visible(CMixerPage::kIdPlaybackVolume));
  EXPECT_TRUE(visible(CMixerPage::kIdPlaybackMute + 1));
  EXPECT_FALSE(visible(CMixerPage::kIdRecordVolume)) << "record columns exist hidden";
  EXPECT_TRUE(p.PlaybackTab(0).IsWindowVisible() && p.PlaybackTab(0).IsActive());
  EXPECT_FALSE(p.PlaybackTab(1).IsWindowVisible());
  EXPECT_FALSE(p.RecordTab(0).IsActive());

  Command(CMixerPage::kIdRecordTab);
  EXPECT_EQ(p.GetView(), CMixerPage::kRecordView);
  EXPECT_FALSE(visible(CMixerPage::kIdPlaybackVolume));
  EXPECT_TRUE(visible(CMixerPage::kIdRecordVolume + 3));
  EXPECT_TRUE(visible(CMixerPage::kIdRecordSelect + 3));
  EXPECT_TRUE(visible(CMixerPage::kIdRecordOptions + 3));
  EXPECT_EQ(ChildRect(p, p.GetButton(CMixerPage::kIdRecordOptions + 3)), CRect(154, 161, 164, 176));
  EXPECT_TRUE(p.RecordTab(1).IsWindowVisible() && p.RecordTab(1).IsActive());
  EXPECT_FALSE(p.RecordTab(0).IsWindowVisible());
  EXPECT_FALSE(p.PlaybackTab(1).IsActive());
  EXPECT_TRUE(p.ResetButton().IsWindowVisible());

  // The tab of the view shown changes nothing.
  p.GetSlider(CMixerPage::kIdRecordVolume)->ShowWindow(SW_HIDE);
  Command(CMixerPage::kIdRecordTab);
  EXPECT_FALSE(visible(CMixerPage::kIdRecordVolume));
  Command(CMixerPage::kIdPlaybackTab);
  EXPECT_TRUE(visible(CMixerPage::kIdPlaybackVolume));
  EXPECT_FALSE(visible(CMixerPage::kIdRecordVolume + 1));
}

// ---- Sliders and buttons ------------------------------------------------------------------------------

// A drag on a volume slider sets the line's level as another program of the
// machine reads it; the balance slider dragged to its right end silences
// the left channel.
TEST_F(MixerPageTest, SlidersDraggedWithTheMouseSetTheLinesLevels) {
  ASSERT_NO_FATAL_FAILURE(OpenPage());
  CMixerPage& p = page();
  const DWORD line = p.GetPlaybackLineId(0);
  WriteLine(CMixerApi::kSpeakers, line, 65535, 50);
  apptest::Pump();
  CMySlider* volume = p.GetSlider(CMixerPage::kIdPlaybackVolume);
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(volume->GetPos(), 65535) << "followed the other program's write";
  CPoint thumb = volume->GetThumbRect().CenterPoint();
  ASSERT_TRUE(w32sim::InjectDrag(volume->m_hWnd, thumb, CPoint(thumb.x, thumb.y + 30)));
  apptest::Pump();
  const int moved = volume->GetPos();
  EXPECT_LT(moved, 45000);
  EXPECT_GT(moved, 10000);
  LineState state = ReadLine(CMixerApi::kSpeakers, line);
  EXPECT_NEAR(state.volume, moved, 1200);
  EXPECT_EQ(state.balance, 50);

  CMySlider* balance = p.GetSlider(CMixerPage::kIdPlaybackBalance);
  thumb = balance->GetThumbRect().CenterPoint();
  ASSERT_TRUE(w32sim::InjectDrag(balance->m_hWnd, thumb, CPoint(thumb.x + 40, thumb.y)));
  apptest::Pump();
  EXPECT_EQ(balance->GetPos(), 100);
  state = ReadLine(CMixerApi::kSpeakers, line);
  EXPECT_EQ(state.balance, 100) << "left channel silent";
  EXPECT_NEAR(state.volume, moved, 1200);

  // A record line's volume the same way.
  Command(CMixerPage::kIdRecordTab);
  CMySlider* record = p.GetSlider(CMixerPage::kIdRecordVolume + 2);
  ASSERT_TRUE(record != nullptr && record->IsWindowVisible());
  thumb = record->GetThumbRect().CenterPoint();
  ASSERT_TRUE(w32sim::InjectDrag(record->m_hWnd, thumb, CPoint(thumb.x, thumb.y + 50)));
  apptest::Pump();
  EXPECT_NEAR(ReadLine(CMixerApi::kWaveIn, p.GetRecordLineId(2)).volume, record->GetPos(), 1200);
  EXPECT_LT(record->GetPos(), 30000);
  // The S/PDIF input's volume cannot be read: its sliders are off at half scale.
  EXPECT_FALSE(p.GetSlider(CMixerPage::kIdRecordVolume + 3)->IsSliderEnabled());
  EXPECT_EQ(p.GetSlider(CMixerPage::kIdRecordVolume + 3)->GetPos(), 32767);
}

// Message 0x600 names its slider by address: one that is none of the page's
// (posted by another program, or queued before the sliders were made anew)
// changes nothing, and the page lives on.
TEST_F(MixerPageTest, ASliderMessageNamingNoneOfThePagesSlidersIsIgnored) {
  ASSERT_NO_FATAL_FAILURE(OpenPage());
  CMixerPage& p = page();
  const DWORD line = p.GetPlaybackLineId(0);
  WriteLine(CMixerApi::kSpeakers, line, 40000, 50);
  apptest::Pump();
  const int before = ReadLine(CMixerApi::kSpeakers, line).volume;
  CMySlider* volume = p.GetSlider(CMixerPage::kIdPlaybackVolume);
  ASSERT_NE(volume, nullptr);
  volume->SetPos(10000);  // not yet written: only a message of the page's own slider writes it
  CMySlider stranger;
  for (WPARAM nowhere : {WPARAM{0x10}, WPARAM{0x1003}, reinterpret_cast<WPARAM>(&stranger)}) {
    ASSERT_TRUE(p.PostMessage(WM_MYSLIDER_POSCHANGING, nowhere, 0));
  }
  apptest::Pump();
  EXPECT_EQ(ReadLine(CMixerApi::kSpeakers, line).volume, before);
  ASSERT_TRUE(p.PostMessage(WM_MYSLIDER_POSCHANGING, reinterpret_cast<WPARAM>(volume), 0));
  apptest::Pump();
  EXPECT_NEAR(ReadLine(CMixerApi::kSpeakers, line).volume, 10000, 1200) << "its own slider still counts";
}

TEST_F(MixerPageTest, MuteButtonsFollowAndSwitchTheLines) {
  ASSERT_NO_FATAL_FAILURE(OpenPage());
  CMixerPage& p = page();
  CxSkinButton* mute = p.GetButton(CMixerPage::kIdPlaybackMute + 1);
  ASSERT_NE(mute, nullptr);
  const DWORD mic = p.GetPlaybackLineId(1);
  for (int round = 0; round < 2; ++round) {
    const int before = ReadLine(CMixerApi::kSpeakers, mic).mute;
    EXPECT_EQ((mute->IsActive() ? 1 : 0), before ? 0 : 1) << "checked: sound on";
    Click(mute);
    EXPECT_EQ(ReadLine(CMixerApi::kSpeakers, mic).mute, before ? 0 : 1);
    EXPECT_EQ((mute->IsActive() ? 1 : 0), before ? 1 : 0);
  }
}

TEST_F(MixerPageTest, SelectButtonsPickTheRecordSource) {
  ASSERT_NO_FATAL_FAILURE(OpenPage());
  CMixerPage& p = page();
  Command(CMixerPage::kIdRecordTab);
  ASSERT_EQ(p.GetRecordLineCount(), 5u) << "wave, microphone, line in, S/PDIF in, stereo mix";
  auto checks = [&] {
    std::string text;
    for (DWORD k = 0; k < p.GetRecordLineCount(); ++k)
      text += p.GetButton(CMixerPage::kIdRecordSelect + k)->IsActive() ? "x" : ".";
    return text;
  };
  for (int k : {2, 0, 4, 3, 1}) {
    Click(p.GetButton(CMixerPage::kIdRecordSelect + k));
    EXPECT_EQ(ReadRecordSource(), p.GetRecordLineId(k)) << k;
    std::string expected = ".....";
    expected[k] = 'x';
    EXPECT_EQ(checks(), expected);
  }
  // The selected one again: nothing happens.
  EXPECT_FALSE(p.OnButtonClicked(CMixerPage::kIdRecordSelect + 1));
  Click(p.GetButton(CMixerPage::kIdRecordSelect + 1));
  EXPECT_EQ(checks(), ".x...");
  EXPECT_EQ(ReadRecordSource(), p.GetRecordLineId(1));

  // Another program's choice reaches the page through the mixer's notice.
  HMIXER other = nullptr;
  ASSERT_TRUE(CMixerApi::OpenMixerByName(&other, nullptr, nullptr));
  DWORD line = p.GetRecordLineId(2);
  ASSERT_TRUE(CMixerApi::SetRecordSource(other, TRUE, &line));
  CMixerApi::CloseMixer(&other);
  apptest::Pump();
  EXPECT_EQ(checks(), "..x..");
}

// Reset writes full level and the centre to every line of the view (the
// microphone records at 30146); the sliders follow through the mixer's notices.
TEST_F(MixerPageTest, ResetGivesEachViewItsLevels) {
  ASSERT_NO_FATAL_FAILURE(OpenPage());
  CMixerPage& p = page();
  for (DWORD k = 0; k < p.GetPlaybackLineCount(); ++k)
    WriteLine(CMixerApi::kSpeakers, p.GetPlaybackLineId(k), 9000, 20);
  Command(CMixerPage::kIdRecordTab);
  for (DWORD k = 0; k < 3; ++k) WriteLine(CMixerApi::kWaveIn, p.GetRecordLineId(k), 9000, 80);
  apptest::Pump();
  EXPECT_NEAR(p.GetSlider(CMixerPage::kIdRecordVolume)->GetPos(), 9000, 1200);

  Command(CMixerPage::kIdReset);
  for (DWORD k = 0; k < 3; ++k) {
    const LineState state = ReadLine(CMixerApi::kWaveIn, p.GetRecordLineId(static_cast<int>(k)));
    const bool mic = p.GetRecordDisplayName(static_cast<int>(k)) == "MIC";
    EXPECT_NEAR(state.volume, mic ? CMixerPage::kMicrophoneResetVolume : 65535, 1200) << k;
    EXPECT_EQ(state.balance, 50) << k;
    EXPECT_EQ(p.GetSlider(CMixerPage::kIdRecordVolume + k)->GetPos(), state.volume) << k;
  }
  EXPECT_NEAR(ReadLine(CMixerApi::kSpeakers, p.GetPlaybackLineId(0)).volume, 9000, 1200) << "playback untouched";

  Command(CMixerPage::kIdPlaybackTab);
  Command(CMixerPage::kIdReset);
  for (DWORD k = 0; k < p.GetPlaybackLineCount(); ++k) {
    const LineState state = ReadLine(CMixerApi::kSpeakers, p.GetPlaybackLineId(static_cast<int>(k)));
    EXPECT_EQ(state.volume, 65535) << k;
    EXPECT_EQ(state.balance, 50) << k;
    EXPECT_EQ(p.GetSlider(CMixerPage::kIdPlaybackVolume + k)->GetPos(), 65535) << k;
  }
}

}  // namespace
}  // namespace mixerpagetest
