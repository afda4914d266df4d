// Fixture for tests of the application's panels: the machine with a device
// plugged and KvDevice registered (the SDK fixture), the program at its
// installed path with the default skin beside it, the application's settings
// and language texts loaded, GDI+ started, and the SDK wrapper opened as the
// main window opens it.
#pragma once
#include <afxwin.h>
#include <dbghelp.h>
#include <gdiplus.h>
#include <gtest/gtest.h>
#include <ksim/files.h>
#include <w32sim/modules.h>
#include <w32sim/screen.h>
#include <w32sim/user.h>

#include <string>

#include "app/device/driver_instance2.h"
#include "app/resources/app_resources.h"
#include "app/shell/common/app_settings.h"
#include "tests/app/app_files_fixture.h"
#include "tests/app/device/scripted_driver.h"
#include "tests/sdk/core/sdk_fixture.h"
#include "tools/default-skin/skin_writer.h"

namespace paneltest {

// The program folder with the default skin and the shipped language file,
// and the application's settings read from them.
class ProgramFiles {
 public:
  static void SetUp() {
    w32sim::ModuleDefinition program;
    program.path = apptest::kProgramPath;
    w32sim::SetMainModule(program);
    ASSERT_TRUE(MakeSureDirectoryPathExists(apptest::kProgramFolder));
    WriteDefaultSkin();
    apptest::InstallShippedLanguageFile();
    CAppSettings* settings = CAppSettings::GetInstance();
    settings->InitModulePaths();
    settings->InitUserSettingsFile();
    settings->LoadSkinSettings();
    settings->LoadResourceStrings(0);  // once per program: every test installs the same file
  }
  static void TearDown() {
    CWnd::DeleteTempMap();
    CDC::DeleteTempMap();
    w32sim::ModuleDefinition program;
    program.path = "C:\\Program Files\\Kestrel\\kestrel.exe";
    w32sim::SetMainModule(program);
  }

  static void WriteText(const std::string& path, const std::string& text) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
  }
  static void WriteDefaultSkin() {
    ASSERT_EQ(ksim::CreateStateDirectory(u"\\??\\C:\\Program Files\\Orvane\\Skin"), STATUS_SUCCESS);
    std::string folder;
    ASSERT_EQ(ksim::NtPathToHostPath(u"\\??\\C:\\Program Files\\Orvane\\Skin", &folder), STATUS_SUCCESS);
    std::string error;
    ASSERT_TRUE(skin::WriteDefaultSkin(folder, &error)) << error;
  }
};

inline std::string SettingsFile() { return CAppSettings::GetInstance()->SettingsFile(); }

// Until the queue is empty.
inline void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// On the machine with the device and the SDK, the SDK wrapper opened as the
// main window opens it.
class PanelTest : public sdktest::SdkTest {
 protected:
  static void SetUpTestSuite() { AddAppResources(nullptr); }
  void SetUp() override {
    SdkTest::SetUp();
    ProgramFiles::SetUp();
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&gdiplus_, &input, nullptr), Gdiplus::Ok);
    ASSERT_NE(CDriverInstance2::GetInstance()->Open(), nullptr);
  }
  void TearDown() override {
    CDriverInstance2::Release();
    ProgramFiles::TearDown();
    Gdiplus::GdiplusShutdown(gdiplus_);
    SdkTest::TearDown();
  }

 private:
  ULONG_PTR gdiplus_ = 0;
};

// On the user-mode world alone, a scripted device behind the SDK wrapper.
class ScriptedPanelTest : public apptest::AppFilesTest {
 protected:
  void SetUp() override {
    AppFilesTest::SetUp();
    ProgramFiles::SetUp();
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&gdiplus_, &input, nullptr), Gdiplus::Ok);
    windows_ = w32sim::LiveWindowCount();
    objects_ = w32sim::LiveGdiObjectCount();
  }
  void TearDown() override {
    ProgramFiles::TearDown();
    Pump();
    EXPECT_EQ(w32sim::LiveWindowCount(), windows_) << "a window was left";
    EXPECT_EQ(w32sim::LiveGdiObjectCount(), objects_) << "a GDI object was left";
    Gdiplus::GdiplusShutdown(gdiplus_);
    AppFilesTest::TearDown();
  }
  apptest::ScopedScriptedDriver scripted_;
  apptest::ScriptedDriver& device() { return *scripted_.driver; }

 private:
  ULONG_PTR gdiplus_ = 0;
  size_t windows_ = 0, objects_ = 0;
};

}  // namespace paneltest
