// The mixer page's speaker level columns over the speaker test's level
// service on the real driver: one column per present speaker, a dragged
// slider sets that speaker's level at the driver (the floor mutes it), and
// reset puts every speaker back to 0 dB.
#include "tests/app/pages/mixer/mixer_page_fixture.h"

namespace mixerpagetest {
namespace {

int LevelAtDevice(int slot) {
  int db = 12345;
  EXPECT_TRUE(CDriverInstance2::GetInstance()->KVSUP_W_GetSpkLoudness(slot, &db)) << slot;
  return db;
}

TEST_F(MixerPageTest, SpeakerColumnsSetTheDriversSpeakerLevels) {
  ASSERT_TRUE(device()->KVSUP_W_SetSpkData(6));  // 5.1: slots 0-5
  CDSPFuncSDK::ForgetCachedValues();
  ASSERT_TRUE(device()->KVSUP_W_SetSpkLoudness(2, -6));
  ASSERT_NO_FATAL_FAILURE(OpenPage());
  CMixerPage& p = page();
  p.RefreshState();  // as the container does when it shows the page
  apptest::Pump();
  ASSERT_EQ(p.GetSpeakerSliderCount(), 6);
  CMySlider* center = p.GetSlider(CMixerPage::kIdSpeakerLevel + 2);
  ASSERT_NE(center, nullptr);
  EXPECT_EQ(center->GetPos(), -6) << "the column shows the driver's level";

  CPoint thumb = center->GetThumbRect().CenterPoint();
  ASSERT_TRUE(w32sim::InjectDrag(center->m_hWnd, thumb, CPoint(thumb.x, thumb.y - 20)));
  apptest::Pump();
  EXPECT_GT(center->GetPos(), -6);
  EXPECT_EQ(LevelAtDevice(2), center->GetPos());
  thumb = center->GetThumbRect().CenterPoint();
  ASSERT_TRUE(w32sim::InjectDrag(center->m_hWnd, thumb, CPoint(thumb.x, thumb.y + 200)));
  apptest::Pump();
  EXPECT_EQ(center->GetPos(), -40);
  EXPECT_EQ(LevelAtDevice(2), -96) << "the bottom mutes the speaker";

  Command(CMixerPage::kIdReset);
  for (int slot = 0; slot < 8; ++slot) EXPECT_EQ(LevelAtDevice(slot), 0) << slot;
  EXPECT_EQ(center->GetPos(), 0);
}

}  // namespace
}  // namespace mixerpagetest

namespace mixerpagetest {
namespace {

// A speaker change while the playback view is up makes the columns anew for
// the new count, and the view shows them.
TEST_F(MixerPageTest, SpeakerColumnsFollowASpeakerChangeOnScreen) {
  ASSERT_TRUE(device()->KVSUP_W_SetSpkData(4));  // stereo: slots 0 and 1
  CDSPFuncSDK::ForgetCachedValues();
  ASSERT_NO_FATAL_FAILURE(OpenPage());
  CMixerPage& p = page();
  p.RefreshState();  // as the container does when it shows the page
  apptest::Pump();
  ASSERT_EQ(p.GetSpeakerSliderCount(), 2);
  for (const int code : {6, 4}) {  // 5.1, then stereo again
    SCOPED_TRACE(code);
    const int before = p.GetSpeakerSliderCount();
    ASSERT_TRUE(device()->KVSUP_W_SetSpkData(code));
    CDSPFuncSDK::ForgetCachedValues();
    CDevEventInstance::GetInstance()->NotifyChangSpk();
    apptest::Pump();
    const int count = p.GetSpeakerSliderCount();
    if (code == 6) {
      EXPECT_EQ(count, 6);
    }
    ASSERT_NE(count, before) << "the columns were made anew";
    for (int i = 0; i < count; ++i) {
      CMySlider* slider = p.GetSlider(CMixerPage::kIdSpeakerLevel + i);
      ASSERT_NE(slider, nullptr) << i;
      EXPECT_TRUE(slider->IsWindowVisible()) << "speaker column " << i;
    }
  }
}

}  // namespace
}  // namespace mixerpagetest
