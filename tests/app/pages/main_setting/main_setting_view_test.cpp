// The main setting page as the screen shows it, on an eight-channel and on
// a stereo device: the outputs each device offers in the channel combo, the
// function rows, and the picture's parts at their places. For a person to
// look at: MAIN_SETTING_PNG_DIR saves "<dir>/main_setting_<device>.png".
#include <cstdlib>
#include <string>

#include "tests/app/pages/main_setting/main_setting_fixture.h"

namespace dsplisttest {
namespace {

class MainSettingViewTest : public MainSettingTest {
 protected:
  // Shows the page as the container does (refreshed, then painted) and checks
  // its picture.
  void CheckPicture(const char* device) {
    CWndMainSetting& main = OpenPage();
    main.RefreshState();
    apptest::Pump();
    host_.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    w32sim::WindowImage image;
    ASSERT_TRUE(w32sim::CaptureWindow(host_.m_hWnd, &image));
    if (const char* dir = std::getenv("MAIN_SETTING_PNG_DIR")) {
      EXPECT_TRUE(w32sim::SaveWindowPng(host_.m_hWnd, std::string(dir) + "/main_setting_" + device + ".png"));
    }
    ASSERT_EQ(image.width, kMainWidth);
    ASSERT_EQ(image.height, kMainHeight);
    auto rgb = [&](int x, int y) -> uint32_t {
      if (x < 0 || y < 0 || x >= image.width || y >= image.height) {
        ADD_FAILURE() << "(" << x << ", " << y << ") is outside the picture";
        return 0xFFFFFFu;
      }
      return image.At(x, y) & 0xFFFFFF;
    };
    CWndListDspFunctions& list = *main.GetDspList();
    // The views area: the shifter's room (the current row) drawn over the
    // page background, which shows right of it.
    const CRect views = main.ViewsRect();
    EXPECT_EQ(rgb(views.left + 190, 120), 0u);
    int room = 0;
    for (int y = 40; y < 180; y += 4) {
      for (int x = views.left + 4; x < views.left + 154; x += 4) room += rgb(x, y) != 0 ? 1 : 0;
    }
    EXPECT_GT(room, 100) << "the room's picture";
    // The analog-output title in light grey above the channel combo.
    CRect combo;
    list.ChannelCombo().GetWindowRect(&combo);
    host_.ScreenToClient(&combo);
    int title = 0;
    for (int y = combo.top - 12; y < combo.top; ++y) {
      for (int x = 12; x < 100; ++x) title += rgb(x, y) == 0xC8C8C8u ? 1 : 0;
    }
    EXPECT_GT(title, 10) << "the analog-output title";
    // The chosen output's name in dark text on the combo's white face.
    int dark = 0;
    for (int y = combo.top + 3; y < combo.top + 17; ++y) {
      for (int x = combo.left + 3; x < combo.left + 60; ++x) dark += (rgb(x, y) & 0xFF) < 0x80 ? 1 : 0;
    }
    EXPECT_GT(dark, 5) << "the chosen output's name";
    // Left of the unselected rows' backgrounds the rows area is dark.
    if (RowsOf(list).find(' ') != std::string::npos) {
      EXPECT_EQ(rgb(22, list.RowsArea().top + 20), 0x0F0F0Fu);
    }
  }
};

// The eight-channel device offers every analog output and the surround rows.
TEST_F(MainSettingViewTest, EightChannelDevice) {
  SetDevice(4, 0, {});
  CheckPicture("8ch");
  CWndListDspFunctions& list = *main_->GetDspList();
  EXPECT_EQ(Items(list.ChannelCombo()), (std::vector<DWORD_PTR>{0, 1, 2, 3, 4}));
  EXPECT_EQ(list.ChannelCombo().GetItemData(list.ChannelCombo().GetCurSel()), 4u);
  EXPECT_EQ(RowsOf(list), "2415* 2416 2417");
}

class StereoViewTest : public MainSettingViewTest {
 protected:
  const kestrel::sim::FamilyChoice& Family() override { return *kestrel::sim::FindFamily("r318"); }
};

// The stereo device offers headphones and two speakers only.
TEST_F(StereoViewTest, StereoDevice) {
  ASSERT_TRUE(device()->KVSUP_W_SetSpkData(4));
  CDSPFuncSDK::ForgetCachedValues();
  CheckPicture("stereo");
  CWndListDspFunctions& list = *main_->GetDspList();
  EXPECT_EQ(Items(list.ChannelCombo()), (std::vector<DWORD_PTR>{0, 1}));
  EXPECT_EQ(list.ChannelCombo().GetItemData(list.ChannelCombo().GetCurSel()), 1u);
  EXPECT_EQ(RowsOf(list), "2415-*") << "no virtualizer: the shifter alone, greyed";
}

}  // namespace
}  // namespace dsplisttest
