// Application modes in the settings INI, their names, the show flag, the
// Hi-Fi toggle's files, INI and broadcast, and the EQ preset list.
#include "app/device/app_mode.h"

#include <gtest/gtest.h>

#include "app/device/device_parameters.h"
#include "app/device/eq_data.h"
#include "app/device/product_check.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/product_table.h"
#include "tests/app/support/app_files_fixture.h"
#include "tests/app/support/programmable_driver.h"

namespace {

class AppModeTest : public apptest::AppFilesTest {
 protected:
  // Module paths and the user settings file are set up first, so that Ini() and the mode functions
  // name the same INI.
  void SetUp() override {
    AppFilesTest::SetUp();
    settings_->InitModulePaths();
    settings_->InitUserSettingsFile();
  }
  std::string Ini() const { return settings_->SettingsFile(); }
  CAppSettings* settings_ = CAppSettings::GetInstance();
};

TEST_F(AppModeTest, ModeKeyAndNames) {
  // A fresh INI has no [CUSTOMER] section, so the mode reads as -1, which is not a valid mode.
  EXPECT_EQ(ReadAppMode(), -1) << "no [CUSTOMER] section";
  EXPECT_FALSE(IsValidAppMode(-1));
  WriteAppMode(2);
  EXPECT_EQ(ReadAppMode(), 2);
  // Reads the raw key with -5 as the default, proving that WriteAppMode stored "APP_MODE" itself;
  // GetPrivateProfileIntA returns UINT, hence 2u.
  EXPECT_EQ(GetPrivateProfileIntA("CUSTOMER", "APP_MODE", -5, Ini().c_str()), 2u);
  const char* names[] = {"MOVIE", "MUSIC", "GAME", "Hi-Fi"};
  for (int m = 0; m < 4; ++m) {
    EXPECT_TRUE(IsValidAppMode(m));
    EXPECT_EQ(GetAppModeName(m), names[m]);
  }
  // A number past the four modes gets an empty name.
  EXPECT_EQ(GetAppModeName(4), "");
  EXPECT_EQ(ReadShowMainDlg(), 0);
  // Any nonzero show flag reads back as 1.
  WriteShowMainDlg(5);
  EXPECT_EQ(ReadShowMainDlg(), 1);
  WriteShowMainDlg(0);
  EXPECT_EQ(ReadShowMainDlg(), 0);
  EXPECT_EQ(NormalStateParamsPath(), settings_->SettingsFolder() + "PARAMS_ORVANE.DAT");
  EXPECT_EQ(HifiStateParamsPath(), std::string(apptest::kProgramFolder) + "AppMode\\Hifi.dat");
}

class HifiToggleTest : public AppModeTest {
 protected:
  // Creates the AppMode folder and writes the Hi-Fi state file with NeoParam 9, a value that
  // differs from the normal state the tests set, so a load is visible in the driver.
  void SetUp() override {
    AppModeTest::SetUp();
    ASSERT_TRUE(MakeSureDirectoryPathExists((std::string(apptest::kProgramFolder) + "AppMode\\").c_str()));
    // The Hi-Fi state file: Neo:PC parameter 9.
    CDeviceParameters hifi;
    hifi.m_dts_dwParam = 9;
    CFile file(HifiStateParamsPath().c_str(), CFile::modeCreate | CFile::modeReadWrite);
    CArchive ar(&file, CArchive::store);
    hifi.Serialize(ar);
    ar.Close();
    file.Close();
    ledMessage_ = RegisterWindowMessageA("Kelvra HiFi Led Message");
  }
  apptest::ScopedScriptedDriver scripted_;
  apptest::ProgrammableDriver& device() { return *scripted_.driver; }
  UINT ledMessage_ = 0;
};

TEST_F(HifiToggleTest, EnteringSavesTheNormalStateAndLeavingRestoresItWithNoMode) {
  // A top-level window to pick up the LED message; its wParam is 1 on entering Hi-Fi and 0 on
  // leaving it.
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "HifiListener";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND window = CreateWindowExA(0, "HifiListener", "listener", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  // 4 stands for the user's normal state and must come back after leaving Hi-Fi.
  device().ints["NeoParam"] = 4;
  EXPECT_TRUE(ApplyHiFiMode());
  EXPECT_EQ(ReadAppMode(), 3);
  EXPECT_EQ(device().ints["NeoParam"], 9) << "the Hi-Fi file was loaded";
  EXPECT_EQ(device().ints["Hifi"], 1);
  // Entering from no mode saves the device's current state as a full 402-byte parameter file.
  EXPECT_EQ(ReadWhole(NormalStateParamsPath()).size(), 402u);
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, window, ledMessage_, ledMessage_, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 1u);

  // A later run (another copy of the program) leaves Hi-Fi.
  EXPECT_TRUE(ApplyHiFiMode());
  EXPECT_EQ(ReadAppMode(), -1) << "no mode";
  EXPECT_EQ(device().ints["NeoParam"], 4) << "the normal state was loaded back";
  EXPECT_EQ(device().ints["Hifi"], 0);
  ASSERT_TRUE(PeekMessageA(&msg, window, ledMessage_, ledMessage_, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 0u);
  DestroyWindow(window);
  UnregisterClassA("HifiListener", nullptr);
}

// Under a mode the device holds the mode's parameters: the normal state,
// saved when the mode was entered, is neither overwritten on entering Hi-Fi
// nor lost on leaving it.
TEST_F(HifiToggleTest, EnteringFromAModeKeepsTheSavedNormalState) {
  device().ints["NeoParam"] = 6;
  // This file stands for the normal state saved when mode 1 was entered.
  ASSERT_TRUE(device().SaveParamsFile(NormalStateParamsPath().c_str()));
  const std::string normal = ReadWhole(NormalStateParamsPath());
  WriteAppMode(1);
  device().ints["NeoParam"] = 4;  // the music mode's parameters
  // Entering Hi-Fi from a mode leaves the saved normal file unchanged, and leaving Hi-Fi restores
  // it, NeoParam 6, and not the mode's 4.
  EXPECT_TRUE(ApplyHiFiMode());
  EXPECT_EQ(ReadWhole(NormalStateParamsPath()), normal);
  EXPECT_TRUE(ApplyHiFiMode());
  EXPECT_EQ(ReadWhole(NormalStateParamsPath()), normal);
  EXPECT_EQ(device().ints["NeoParam"], 6) << "the normal state came back";
  EXPECT_EQ(ReadAppMode(), -1);
}

TEST_F(HifiToggleTest, NoDeviceChangesNothing) {
  WriteAppMode(2);
  WriteWhole(NormalStateParamsPath().c_str(), "the user's normal state");
  // With no device, the call fails before touching the INI, the saved file or the driver; the
  // empty trace shows no driver call was made.
  device().present = false;
  EXPECT_FALSE(ApplyHiFiMode());
  EXPECT_EQ(ReadAppMode(), 2);
  EXPECT_EQ(ReadWhole(NormalStateParamsPath()), "the user's normal state");
  EXPECT_TRUE(device().trace.empty());
}

// An unknown vendor id is not found and leaves the code -1; the lowercase id still matches, so the
// id comparison ignores case.
TEST(ProductCheckTest, TheDeviceIdSelectsTheProductCode) {
  apptest::ScopedScriptedDriver scripted;
  const struct {
    const char* id;
    BOOL found;
    int code;
  } cases[] = {{"USB\\VID_3A5F&PID_0307\\1", FALSE, -1}, {"usb\\vid_7e21&pid_2c5a&mi_00\\1", TRUE, 202},
               {"USB\\VID_7E21&PID_2C41\\1", TRUE, 201}};
  for (const auto& c : cases) {
    // Resetting before each case keeps an earlier case's code from passing for this one.
    SetProductCode(-1);
    scripted.driver->instanceId = c.id;
    EXPECT_EQ(CheckHardwareId(), c.found) << c.id;
    EXPECT_EQ(GetProductCode(), c.code) << c.id;
  }
  // Leaves the product code unset for later tests.
  SetProductCode(-1);
}

TEST(EqDataTest, FindAndRemoveByNameWithoutCase) {
  CEqDataList list;
  for (const char* name : {"Rock", "Jazz", "JAZZ"}) {
    auto* data = new CEqData();
    data->m_strName = name;
    list.Add(data);
  }
  // Matching ignores case; "jazz" finds index 1, the first of "Jazz" and "JAZZ".
  EXPECT_EQ(FindEqData(&list, "rock"), 0);
  EXPECT_EQ(FindEqData(&list, "jazz"), 1);
  EXPECT_EQ(FindEqData(&list, "Pop"), -1);
  EXPECT_EQ(FindEqData(&list, ""), -1);
  EXPECT_EQ(FindEqData(nullptr, "Rock"), -1);
  // Only index 1 goes, so "JAZZ" moves into index 1.
  EXPECT_TRUE(RemoveEqData(&list, "Jazz"));
  ASSERT_EQ(list.GetSize(), 2);
  EXPECT_STREQ(list[1]->m_strName, "JAZZ") << "only the first match goes";
  EXPECT_FALSE(RemoveEqData(&list, "Pop"));
  EXPECT_FALSE(RemoveEqData(nullptr, "Rock"));
  EXPECT_FALSE(RemoveEqData(&list, ""));
  // The list does not delete its items, so the test frees those still held.
  for (INT_PTR i = 0; i < list.GetSize(); ++i) delete list[i];
}

}  // namespace
