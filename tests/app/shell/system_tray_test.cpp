// The tray icon: what the shell holds after each of its calls (tip cut to
// 127 characters, icon replaced, removed on destruction), the right-click
// menu in the language's texts with the chosen command reaching the main
// window, and a double click doing exactly what the menu's Restore does.
#include "app/shell/system_tray.h"

#include <gtest/gtest.h>
#include <w32sim/user.h>

#include <string>
#include <vector>

#include "app/resources/app_resources.h"
#include "app/resources/resource.h"
#include "app/shell/common/app_settings.h"
#include "tests/app/support/app_files_fixture.h"
#include "tests/app/support/pump.h"

namespace {

// The main window: keeps the commands it receives, in order.
class RecordingOwner : public CWnd {
 public:
  std::vector<UINT> commands;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_COMMAND) commands.push_back(LOWORD(wParam));
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

class SystemTrayTest : public apptest::AppFilesTest {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(AddAppResources(nullptr)); }
  void SetUp() override {
    AppFilesTest::SetUp();
    // A language of its own, so that no other test's table is in the way.
    WriteWhole((std::string(apptest::kProgramFolder) + "OrvaneAudioCenterResChs.dll").c_str(),
               "[STRING]\r\nIDS_MENU_RESTORE=Restore it\r\nIDS_ABOUTBOX=About it\r\nIDS_MENU_EXIT=Leave\r\n");
    CAppSettings* settings = CAppSettings::GetInstance();
    settings->InitModulePaths();
    settings->LoadResourceStrings(1);
    windows_ = w32sim::LiveWindowCount();
    menus_ = w32sim::LiveMenuCount();
    ASSERT_TRUE(owner.CreateEx(0, nullptr, "main", WS_POPUP | WS_VISIBLE, 50, 50, 200, 100, nullptr, nullptr));
    app.m_pMainWnd = &owner;
    callback = RegisterWindowMessageA("OrvaneAudioCenter tray notification");
    w32sim::TakeShownMenus();
  }
  void TearDown() override {
    // The main window is cleared before the owner goes, so the application holds no pointer to a
    // destroyed window; the pump then lets the destruction's messages run before windows and menus
    // are counted.
    app.m_pMainWnd = nullptr;
    owner.DestroyWindow();
    apptest::Pump();
    CWnd::DeleteTempMap();
    EXPECT_EQ(w32sim::LiveWindowCount(), windows_) << "a window was left";
    EXPECT_EQ(w32sim::LiveMenuCount(), menus_) << "a menu was left";
    EXPECT_TRUE(w32sim::TakeShownMenus().empty());
    AppFilesTest::TearDown();
  }
  // The icons the shell holds for the tray's window.
  static std::vector<w32sim::TrayIcon> IconsOf(HWND window) {
    std::vector<w32sim::TrayIcon> out;
    for (const w32sim::TrayIcon& icon : w32sim::TrayIcons()) {
      if (icon.Window == window) out.push_back(icon);
    }
    return out;
  }
  HICON MainIcon() const { return LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_MAINFRAME)); }

  CWinApp app{"OrvaneAudioCenter"};
  RecordingOwner owner;
  UINT callback = 0;

 private:
  size_t windows_ = 0;
  size_t menus_ = 0;
};

TEST_F(SystemTrayTest, TheShellHoldsTheIconUntilItIsRemoved) {
  const std::string longTitle(200, 'T');
  HICON icon = MainIcon();
  HICON other = LoadIconA(nullptr, IDI_APPLICATION);
  ASSERT_NE(icon, nullptr);
  {
    CSystemTray tray;
    ASSERT_TRUE(tray.Create(nullptr, callback, longTitle.c_str(), icon, IDR_TRAY_MENU));
    ASSERT_NE(tray.m_hWnd, nullptr);
    EXPECT_FALSE(IsWindowVisible(tray.m_hWnd));
    RECT rect;
    GetWindowRect(tray.m_hWnd, &rect);
    EXPECT_EQ(rect.right - rect.left, 10);
    EXPECT_EQ(rect.bottom - rect.top, 10);
    std::vector<w32sim::TrayIcon> icons = IconsOf(tray.m_hWnd);
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].Id, static_cast<UINT>(IDR_TRAY_MENU));
    EXPECT_EQ(icons[0].CallbackMessage, callback);
    EXPECT_EQ(icons[0].Icon, icon);
    EXPECT_EQ(icons[0].Tip, longTitle.substr(0, 127));

    EXPECT_TRUE(tray.SetIcon(other));
    icons = IconsOf(tray.m_hWnd);
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].Icon, other);
    EXPECT_EQ(icons[0].Tip, longTitle.substr(0, 127));  // only the icon changed

    tray.RemoveIcon();
    EXPECT_TRUE(IconsOf(tray.m_hWnd).empty());
    EXPECT_FALSE(tray.IsEnabled());
    EXPECT_FALSE(tray.SetIcon(icon));  // nothing to change any more
    EXPECT_TRUE(IconsOf(tray.m_hWnd).empty());
    tray.RemoveIcon();
  }
  // Destruction takes the icon and the tray's window away.
  HWND trayWindow = nullptr;
  {
    CSystemTray tray;
    ASSERT_TRUE(tray.Create(nullptr, callback, "Pelion Marlo Audio Center", icon, IDR_TRAY_MENU));
    trayWindow = tray.m_hWnd;
    ASSERT_EQ(IconsOf(trayWindow).size(), 1u);
  }
  EXPECT_FALSE(IsWindow(trayWindow));
  EXPECT_TRUE(w32sim::TrayIcons().empty());
}

TEST_F(SystemTrayTest, AParentTakesTheCallback) {
  CSystemTray tray;
  ASSERT_TRUE(tray.Create(&owner, callback, "tip", MainIcon(), IDR_TRAY_MENU));
  ASSERT_EQ(IconsOf(owner.m_hWnd).size(), 1u);
  EXPECT_TRUE(IconsOf(tray.m_hWnd).empty());
  EXPECT_EQ(IconsOf(owner.m_hWnd)[0].Tip, "tip");
}

TEST_F(SystemTrayTest, TheMenuShowsTheLanguageTextsAndItsChoiceReachesTheMainWindow) {
  CSystemTray tray;
  ASSERT_TRUE(tray.Create(nullptr, callback, "Pelion Marlo Audio Center", MainIcon(), IDR_TRAY_MENU));
  ASSERT_TRUE(SetCursorPos(640, 700));
  const std::vector<w32sim::ShownMenuItem> expected = {
      {"Restore it", ID_TRAY_RESTORE, MF_DEFAULT},
      {"", 0, MF_SEPARATOR},
      {"About it", IDM_ABOUTBOX, 0},
      {"Leave", ID_TRAY_EXIT, 0},
  };
  // Each item, then the menu dismissed.
  for (UINT choice : {UINT{ID_TRAY_RESTORE}, UINT{IDM_ABOUTBOX}, UINT{ID_TRAY_EXIT}, UINT{0}}) {
    SCOPED_TRACE(choice);
    owner.commands.clear();
    SetForegroundWindow(tray.m_hWnd);
    w32sim::ScriptMenuChoices({choice});
    ASSERT_TRUE(w32sim::ClickTrayIcon(tray.m_hWnd, IDR_TRAY_MENU, WM_RBUTTONUP));
    apptest::Pump();
    std::vector<w32sim::ShownMenu> shown = w32sim::TakeShownMenus();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].X, 640);
    EXPECT_EQ(shown[0].Y, 700);
    EXPECT_EQ(shown[0].Flags, static_cast<UINT>(TPM_LEFTBUTTON));
    ASSERT_EQ(shown[0].Items.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(shown[0].Items[i].Text, expected[i].Text) << i;
      EXPECT_EQ(shown[0].Items[i].Id, expected[i].Id) << i;
      EXPECT_EQ(shown[0].Items[i].Flags & (MF_DEFAULT | MF_SEPARATOR), expected[i].Flags) << i;
    }
    EXPECT_EQ(GetForegroundWindow(), owner.m_hWnd);
    EXPECT_EQ(owner.commands, choice != 0 ? std::vector<UINT>{choice} : std::vector<UINT>{});
  }
}

TEST_F(SystemTrayTest, ADoubleClickIsTheMenusRestore) {
  CSystemTray tray;
  ASSERT_TRUE(tray.Create(nullptr, callback, "Pelion Marlo Audio Center", MainIcon(), IDR_TRAY_MENU));
  w32sim::ScriptMenuChoices({ID_TRAY_RESTORE});
  ASSERT_TRUE(w32sim::ClickTrayIcon(tray.m_hWnd, IDR_TRAY_MENU, WM_RBUTTONUP));
  apptest::Pump();
  ASSERT_EQ(w32sim::TakeShownMenus().size(), 1u);
  const std::vector<UINT> byMenu = owner.commands;
  owner.commands.clear();

  SetForegroundWindow(tray.m_hWnd);
  ASSERT_TRUE(w32sim::ClickTrayIcon(tray.m_hWnd, IDR_TRAY_MENU, WM_LBUTTONDBLCLK));
  apptest::Pump();
  EXPECT_TRUE(w32sim::TakeShownMenus().empty());
  EXPECT_EQ(owner.commands, byMenu);
  EXPECT_EQ(owner.commands, std::vector<UINT>{ID_TRAY_RESTORE});
  EXPECT_EQ(GetForegroundWindow(), owner.m_hWnd);

  // Other mouse messages do nothing.
  owner.commands.clear();
  for (UINT other : {UINT{WM_MOUSEMOVE}, UINT{WM_LBUTTONDOWN}, UINT{WM_LBUTTONUP}, UINT{WM_RBUTTONDOWN}}) {
    EXPECT_EQ(tray.OnTrayNotification(IDR_TRAY_MENU, other), 1);
  }
  apptest::Pump();
  EXPECT_TRUE(owner.commands.empty());
  EXPECT_TRUE(w32sim::TakeShownMenus().empty());
}

TEST_F(SystemTrayTest, AnotherIconsIdOrAMissingMenuDoesNothing) {
  CSystemTray tray;
  ASSERT_TRUE(tray.Create(nullptr, callback, "tip", MainIcon(), IDR_TRAY_MENU));
  EXPECT_EQ(tray.OnTrayNotification(IDR_TRAY_MENU + 1, WM_RBUTTONUP), 0);
  EXPECT_EQ(tray.OnTrayNotification(IDR_TRAY_MENU + 1, WM_LBUTTONDBLCLK), 0);

  // An icon id with no menu resource behind it.
  CSystemTray menuless;
  ASSERT_TRUE(menuless.Create(nullptr, callback, "tip", MainIcon(), IDR_TRAY_MENU + 1));
  EXPECT_EQ(menuless.OnTrayNotification(IDR_TRAY_MENU + 1, WM_RBUTTONUP), 0);
  EXPECT_EQ(menuless.OnTrayNotification(IDR_TRAY_MENU + 1, WM_LBUTTONDBLCLK), 0);
  apptest::Pump();
  EXPECT_TRUE(owner.commands.empty());
  EXPECT_TRUE(w32sim::TakeShownMenus().empty());
}

}  // namespace
