// The application object's start and end in this test's process, on a
// machine with a device of the first product: a main window that cannot be
// made ends the start and lets the next copy run, and the end gives the
// record side's endpoint handles back before the endpoint library goes and
// saves the headphone plug state.
#include <gtest/gtest.h>

#include "app/device/mixer_support.h"
#include "app/resources/app_resources.h"
#include "app/shell/common/music_handler.h"
#include "app/shell/orvane_audio_center_app.h"
#include "tests/app/support/app_device_fixture.h"
#include "tests/app/support/first_product.h"

namespace {

constexpr char kTitle[] = "Pelion Marlo Audio Center";

// The R307 as the first product reports itself (VID_7E21&PID_2C41).
// A main window whose creation failed: an object with no window.
class WindowlessApp : public COrvaneAudioCenterApp {
 protected:
  CWnd* CreateMainWindow() override { return new CWnd; }
};

class AppLifetimeTest : public apptest::AppDeviceTest {
 protected:
  static void SetUpTestSuite() { AddAppResources(nullptr); }
  const kestrel::sim::FamilyChoice& Family() override { return apptest::FirstProductFamily(); }
};

TEST_F(AppLifetimeTest, AMainWindowThatCannotBeMadeEndsTheStart) {
  char commandLine[] = "";
  WindowlessApp app;
  app.m_lpCmdLine = commandLine;
  EXPECT_FALSE(app.InitInstance()) << "no process without its window";
  // The title mutex is free for the next start.
  HANDLE mutex = CreateMutexA(nullptr, FALSE, kTitle);
  ASSERT_NE(mutex, nullptr);
  EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  CloseHandle(mutex);
  app.ExitInstance();
}

TEST_F(AppLifetimeTest, TheEndGivesTheRecordSideHandlesBackBeforeTheLibraryGoes) {
  ASSERT_GT(CMixerSupport::GetInstance()->GetRecordLineCount(), 0) << "the device records";
  ASSERT_GT(quorle::OpenEndpointHandles(), 0u);
  COrvaneAudioCenterApp app;
  app.ExitInstance();
  EXPECT_EQ(quorle::OpenEndpointHandles(), 0u);
}

TEST_F(AppLifetimeTest, TheEndSavesTheHeadphonePlugState) {
  CMusicHandler::GetInstance()->SetJackHpPlugin(1);
  COrvaneAudioCenterApp app;
  app.ExitInstance();
  EXPECT_EQ(GetPrivateProfileIntA("CUSTOMER", "JACK_HP_PLUGIN", 7, settings()->SettingsFile().c_str()), 1u);
}

}  // namespace
