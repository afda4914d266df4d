// The balance set: inert on the Windows the machine reports (7): no window,
// nothing drawn, nothing moved. Before Vista (run in a fresh process, since
// the program keeps the version it saw first): the slider 12 pixels below
// the set's top, skinned from the balance images and reporting to the owner,
// the grey marks above it and the captions beside them.
#include "app/shell/skin/master_volume_ctrl_set.h"

#include <gtest/gtest.h>
#include <w32sim/machine.h>

#include <cstdio>
#include <cstdlib>

#include "app/shell/common/system_helpers.h"
#include "tests/app/shell/skin/parent_window_fixture.h"
#include "tests/support/death_test_child.h"

namespace {

using skintest::ParentBackground;
using skintest::Posted;
using skintest::ParentWindowTest;

constexpr UINT kBalanceId = 2631;
const CRect kSet(60, 30, 160, 62);

class MasterVolumeCtrlSetTest : public ParentWindowTest {
 protected:
  // The darkest grey (R = G = B) in a rectangle of the canvas, 255 for none.
  static int DarkestGrey(CDC& dc, const CRect& area) {
    int darkest = 255;
    for (int y = area.top; y < area.bottom; ++y) {
      for (int x = area.left; x < area.right; ++x) {
        const COLORREF c = dc.GetPixel(x, y);
        if (GetRValue(c) == GetGValue(c) && GetGValue(c) == GetBValue(c)) darkest = std::min<int>(darkest, GetRValue(c));
      }
    }
    return darkest;
  }

  // The pre-Vista checks, run where no version has been seen yet.
  void CheckBeforeVista() {
    w32sim::SetWindowsVersion(w32sim::WindowsVersion::XP);
    ASSERT_FALSE(IsOsVistaOrLater());
    WriteSkinImage("Mixer\\Slider\\master_balance.png", 100, 8, 90, 90, 200);
    WriteSkinImage("Mixer\\Slider\\master_balance_thumb.png", 10, 20, 200, 40, 40);
    WriteWhole((CAppSettings::GetInstance()->ProgramFolder() + "OrvaneAudioCenterResEnu.dll").c_str(),
               "[STRING]\r\nIDS_VOLUME_MIN=Min\r\nIDS_VOLUME_MAX=Max\r\n");
    ASSERT_TRUE(CAppSettings::GetInstance()->LoadResourceStrings(0));
    ParentBackground background(400, 300, RGB(255, 255, 255));
    const size_t windows = w32sim::LiveWindowCount();
    {
      CMasterVolumeCtrlSet set;
      EXPECT_TRUE(set.IsActive());
      EXPECT_FALSE(set.Create(kSet.left, kSet.top, kSet.right, kSet.bottom, nullptr, &background.dc, kBalanceId));
      ASSERT_TRUE(set.Create(kSet.left, kSet.top, kSet.right, kSet.bottom, &parent, &background.dc, kBalanceId));
      CMySlider& slider = set.GetSlider();
      ASSERT_EQ(::GetDlgItem(parent.m_hWnd, kBalanceId), slider.m_hWnd);
      CRect placed;
      slider.GetWindowRect(&placed);
      parent.ScreenToClient(&placed);
      EXPECT_EQ(placed, CRect(60, 42, 160, 62)) << "12 below the set's top, the track's width, the thumb's height";
      EXPECT_EQ(slider.GetSliderStyle(), CMySlider::kHorizontal);

      set.SetPos(50);
      EXPECT_EQ(slider.GetPos(), 50);
      w32sim::InjectClick(slider.m_hWnd, 5, 10);  // left of the thumb: a tenth down
      Pump();
      EXPECT_EQ(slider.GetPos(), 40);
      const WPARAM self = reinterpret_cast<WPARAM>(&slider);
      EXPECT_EQ(parent.posted, (std::vector<Posted>{{WM_MYSLIDER_BUTTONDOWN, 50, 0},
                                                    {WM_MYSLIDER_POSCHANGING, self, 0},
                                                    {WM_MYSLIDER_BUTTONUP, self, 0}}));
      set.Enable(FALSE);
      EXPECT_FALSE(slider.IsWindowEnabled());
      parent.posted.clear();
      w32sim::InjectClick(slider.m_hWnd, 5, 10);
      Pump();
      EXPECT_EQ(slider.GetPos(), 40);
      EXPECT_EQ(parent.posted, std::vector<Posted>{}) << "a disabled window gets no clicks";
      set.Enable(TRUE);

      // Grey marks in the band above the slider, the captions in the text colour beside it.
      ParentBackground canvas(400, 120, RGB(255, 255, 255));
      set.Draw(&canvas.dc);
      // (A thin stroke's darkest pixel may be a little lighter than its colour.)
      EXPECT_NEAR(DarkestGrey(canvas.dc, CRect(58, 30, 70, 42)), 120, 15) << "L at the left";
      EXPECT_NEAR(DarkestGrey(canvas.dc, CRect(150, 30, 164, 42)), 120, 15) << "R at the right";
      EXPECT_NEAR(DarkestGrey(canvas.dc, CRect(100, 34, 120, 46)), 120, 15) << "I in the middle, 4 lower";
      EXPECT_EQ(DarkestGrey(canvas.dc, CRect(72, 30, 98, 42)), 255) << "nothing between them";
      EXPECT_NEAR(DarkestGrey(canvas.dc, CRect(28, 28, 56, 42)), 0xC0, 15) << "Min left of the marks";
      EXPECT_NEAR(DarkestGrey(canvas.dc, CRect(168, 28, 194, 42)), 0xC0, 15) << "Max right of them";
    }
    EXPECT_EQ(w32sim::LiveWindowCount(), windows) << "the slider window goes with the set";
  }
};

TEST_F(MasterVolumeCtrlSetTest, OnVistaAndLaterNothingExists) {
  ASSERT_EQ(w32sim::CurrentWindowsVersion(), w32sim::WindowsVersion::Seven);
  ASSERT_TRUE(IsOsVistaOrLater());
  const size_t windows = w32sim::LiveWindowCount();
  ParentBackground background(400, 300, RGB(255, 255, 255));
  {
    CMasterVolumeCtrlSet set;
    EXPECT_FALSE(set.IsActive());
    EXPECT_FALSE(set.Create(kSet.left, kSet.top, kSet.right, kSet.bottom, &parent, &background.dc, kBalanceId));
    EXPECT_EQ(w32sim::LiveWindowCount(), windows);
    EXPECT_EQ(::GetDlgItem(parent.m_hWnd, kBalanceId), nullptr);
    set.SetPos(30);
    set.Enable(FALSE);
    EXPECT_EQ(set.GetSlider().GetPos(), 0);
    set.Draw(&background.dc);
    EXPECT_EQ(DarkestGrey(background.dc, CRect(0, 0, 400, 100)), 255) << "nothing painted";
  }
  EXPECT_EQ(w32sim::LiveWindowCount(), windows);
}

TEST_F(MasterVolumeCtrlSetTest, BeforeVistaTheSliderLivesBelowItsMarks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no version seen yet
  EXPECT_EXIT(
      {
        CheckBeforeVista();
        ktest::EndDeathTestChild();
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
