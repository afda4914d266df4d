// The main window's volume commands on a system before Vista, where the
// master volume and mute are the wave mixer's (opened by the window, range
// 0..65535) and the mute state goes to every window by a posted broadcast:
// a click on the mute button and a turn of the wheel reach the mixer and
// the device.
#include <gtest/gtest.h>
#include <usbspec.h>

#include <cmath>
#include <vector>

#include "app/shell/common/system_helpers.h"
#include "tests/app/main_window/main_window_fixture.h"

namespace {

using mainwindowtest::BroadcastListener;
using mainwindowtest::MainWindowTest;
using mainwindowtest::Pump;

constexpr uint8_t kOutputUnit = 13;  // the feature unit in front of the device's speaker outputs

class MainWindowBeforeVistaCommandsTest : public MainWindowTest {
 protected:
  w32sim::WindowsVersion Windows() override { return w32sim::WindowsVersion::XP; }
  void SetUp() override {
    MainWindowTest::SetUp();
    MakeWindow();
    Restore();
  }
  int MixerMute() {
    int mute = -1;
    EXPECT_TRUE(driver_->KVSUP_W_GetMasterMute(&mute));
    return mute;
  }
  int MixerVolume() {
    int volume = -1, balance = 0;
    EXPECT_TRUE(driver_->KVSUP_W_GetMasterVolume(&volume, &balance));
    return volume;
  }
  std::vector<uint8_t> DeviceMute() {
    return machine_.Device().ControlValue(kOutputUnit, USB_AUDIO_FU_MUTE_CONTROL, 0).value_or(std::vector<uint8_t>{});
  }
  // Turns the wheel with the mouse, from its thumb along its arc to `target`
  // (of its range).
  void TurnWheel(int target) {
    CMySlider& wheel = window_->GetVolumeWheel();
    const double range = wheel.GetRangeMax();
    const CRect travel = wheel.GetTravelRect();
    const CPoint centre = travel.CenterPoint();
    const double r = travel.Height() / 2.0;
    auto at = [&](double pos) {
      const double angle = 5 * M_PI / 4 - pos / range * 3 * M_PI / 2;
      return POINT{static_cast<LONG>(std::lround(centre.x + r * std::cos(angle))),
                   static_cast<LONG>(std::lround(centre.y - r * std::sin(angle)))};
    };
    std::vector<POINT> path{wheel.GetThumbRect().CenterPoint()};
    const double from = wheel.GetPos(), steps = 40;
    for (int i = 1; i <= steps; ++i) path.push_back(at(from + (target - from) * i / steps));
    ASSERT_TRUE(w32sim::InjectDragPath(wheel.m_hWnd, path));
    Pump();
  }
};

TEST_F(MainWindowBeforeVistaCommandsTest, MuteGoesThroughTheMixerToTheDeviceAndIsPostedToEveryWindow) {
  ASSERT_FALSE(IsOsVistaOrLater());
  ASSERT_EQ(MixerMute(), 0);
  BroadcastListener listener;
  const CRect mute = ClientRectOf(window_->GetMuteButton());
  for (int expected : {1, 0}) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(ClickAt(mute), window_->GetMuteButton().m_hWnd);
    Pump();
    EXPECT_EQ(MixerMute(), expected);
    EXPECT_EQ(DeviceMute(), std::vector<uint8_t>{static_cast<uint8_t>(expected)}) << "the device's own mute";
    EXPECT_EQ(window_->IsMuted(), expected != 0);
    EXPECT_EQ(window_->GetMuteButton().IsActive(), expected != 0);
    EXPECT_EQ(window_->GetWheelImageIndex(), expected != 0 ? 1 : 0);
  }
  const std::vector<std::pair<UINT, WPARAM>> posted = {{listener.mute, 1}, {listener.mute, 0}};
  EXPECT_EQ(listener.received, posted) << "posted to HWND_BROADCAST, reaching every top-level window";
}

TEST_F(MainWindowBeforeVistaCommandsTest, TheWheelSetsTheMixersMasterVolume) {
  CMySlider& wheel = window_->GetVolumeWheel();
  ASSERT_EQ(wheel.GetRangeMax(), 65535);
  EXPECT_EQ(wheel.GetPos(), MixerVolume()) << "the wheel starts at the mixer's volume";
  for (int target : {20000, 50000}) {
    SCOPED_TRACE(target);
    TurnWheel(target);
    const int turned = wheel.GetPos();
    EXPECT_NEAR(turned, target, 65535 / 40);
    EXPECT_EQ(MixerVolume(), turned) << "the mixer follows the wheel";
    EXPECT_EQ(window_->GetMasterVolume(), turned);
  }
  // A change made elsewhere comes back to the wheel.
  ASSERT_TRUE(driver_->KVSUP_W_SetMasterVolume(30000, 0));
  window_->RefreshVolume();
  EXPECT_EQ(wheel.GetPos(), MixerVolume());
}

}  // namespace
