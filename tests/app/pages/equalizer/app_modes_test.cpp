// Application modes: the page keeps the user's selection while a mode's
// state is on the device and gives it back when the mode ends; the user flag
// keeps "UserDef" lit over a matching built-in row outside modes only.
#include "tests/app/pages/equalizer/equalizer_fixture.h"

namespace eqtest {
namespace {

class EqAppModeTest : public EqualizerTest {
 protected:
  // What the main window and the status panel do around a mode change:
  // the page hears of it, the mode is stored, a state goes to the device,
  // every page refreshes.
  void ChangeMode(int oldMode, int newMode, int deviceMode) {
    page().OnAppModeChange(oldMode, newMode);
    WriteAppMode(newMode);
    ASSERT_TRUE(device()->KVSUP_W_SetEQMode(deviceMode));
    page().RefreshState();
  }
};

TEST_F(EqAppModeTest, TheUsersSelectionComesBackWhenTheModeEnds) {
  ASSERT_TRUE(device()->KVSUP_W_SetEQEnable(1));
  ASSERT_TRUE(device()->KVSUP_W_SetEQMode(1));  // Bass
  CWndSoundEffect& eq = OpenPage();
  AddPreset("Road Trip");  // Bass's values under a name
  ASSERT_EQ(eq.GetPresetIndex(), 12);
  eq.RefreshState();
  EXPECT_EQ(LitButtons(), "12") << "the user's preset, although its values are Bass's";

  ChangeMode(-1, 1, 5);  // music mode puts Rock on the device
  EXPECT_EQ(eq.GetPresetIndex(), 5);
  EXPECT_FALSE(eq.IsUserFlag());
  EXPECT_EQ(LitButtons(), "5");
  CString name;
  CSoundEffectInstance::GetInstance()->GetCurrentEqName(name);
  EXPECT_EQ(std::string(name), "ROCK") << "during a mode the device's mode names the equalizer";

  ChangeMode(1, 2, 3);  // from one mode to another: nothing kept anew
  EXPECT_EQ(LitButtons(), "2");

  // Pressing a preset during a mode tells the listeners first.
  recorder.notices.clear();
  PressPreset(4);
  EXPECT_EQ(recorder.notices, (std::vector<Notice>{{'D', 11, ""}, {'D', 11, ""}}));

  ChangeMode(2, -1, 1);  // the normal state (Bass's values) is back on the device
  EXPECT_EQ(eq.GetPresetIndex(), 12);
  EXPECT_TRUE(eq.IsUserFlag());
  EXPECT_EQ(LitButtons(), "12");
  CSoundEffectInstance::GetInstance()->GetCurrentEqName(name);
  EXPECT_EQ(std::string(name), "Road Trip") << "outside modes the page names it";
}

// "UserDef" during a mode: the page treats the equalizer as off and applies
// the user-define values, switching the device on.
TEST_F(EqAppModeTest, UserDefineDuringAModeAppliesTheUserValues) {
  const std::string path = settings()->SettingsFolder() + "kvicnfu.ini";
  apptest::ProgramFiles::WriteText(path, "[KVI_EQ]\r\nComboGain3=196608\r\n");
  ASSERT_TRUE(device()->KVSUP_W_SetEQEnable(1));
  ASSERT_TRUE(device()->KVSUP_W_SetEQMode(7));
  CWndSoundEffect& eq = OpenPage();
  ChangeMode(-1, 0, 7);
  recorder.notices.clear();
  PressPreset(12);
  Bands expected{};
  expected[3] = 3 * 65536;
  EXPECT_EQ(DeviceBands(), expected);
  EXPECT_EQ(DeviceOn(), 1);
  EXPECT_EQ(eq.GetPresetIndex(), -1);
  EXPECT_EQ(LitButtons(), "12");
  EXPECT_EQ(recorder.notices, (std::vector<Notice>{{'D', 11, ""}, {'D', 11, "USER DEFINE"}}));
}

}  // namespace
}  // namespace eqtest
