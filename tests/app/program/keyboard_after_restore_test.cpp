// The keyboard through a hide and the tray's restore, in the running
// program: the application object's start in this test's process, the main
// window brought up from the tray, the caret put in the equalizer's preset
// name box by a click and a name typed, the application hidden by the
// status panel's close button or the desktop's close, and brought back by
// the tray icon's double click or its menu's Restore. What is typed next
// goes on in the box.
#include <gtest/gtest.h>
#include <w32sim/user.h>

#include <functional>
#include <string>

#include "app/pages/effect/effect_wnd.h"
#include "app/pages/equalizer/wnd_sound_effect.h"
#include "app/panels/setting_container.h"
#include "app/panels/status_panel.h"
#include "app/resources/resource.h"
#include "app/shell/orvane_audio_center_app.h"
#include "app/shell/orvane_audio_center_dlg.h"
#include "tests/app/program/program_start_fixture.h"
#include "tests/app/support/pump.h"
#include "tests/support/main_window_spots.h"

namespace {

using apptest::Loop;

class KeyboardAfterRestoreTest : public apptest::ProgramStartTest {
 protected:
  static void Pump() { apptest::Pump(Loop::kPreTranslate); }
  // A click at the middle of a window, through the screen as a person clicks.
  static HWND ClickOn(HWND window) {
    RECT r;
    GetWindowRect(window, &r);
    const HWND hit = w32sim::InjectScreenClick({(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    Pump();
    return hit;
  }
  static void Type(HWND window, const char* keys) {
    for (const char* k = keys; *k != '\0'; ++k) w32sim::InjectScreenKey(window, static_cast<UINT>(*k));
    Pump();
  }
  static std::string TextOf(HWND window) {
    char text[64] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
  }
};

TEST_F(KeyboardAfterRestoreTest, ThePresetNameBoxKeepsTheKeyboardThroughAHideAndTheTraysRestore) {
  char commandLine[] = "";
  COrvaneAudioCenterApp app;
  app.m_lpCmdLine = commandLine;
  ASSERT_TRUE(app.InitInstance());
  auto* main = dynamic_cast<COrvaneAudioCenterDlg*>(app.m_pMainWnd);
  ASSERT_NE(main, nullptr);
  // The program's loop idles a moment, as it does before a person comes:
  // the threads the start made run while it waits.
  apptest::PumpFor(100, Loop::kPreTranslate);
  const HWND tray = main->GetTray().m_hWnd;
  const HWND window = main->m_hWnd;

  ASSERT_TRUE(w32sim::ClickTrayIcon(tray, IDR_TRAY_MENU, WM_LBUTTONDBLCLK));
  Pump();
  ASSERT_TRUE(IsWindowVisible(window)) << "the start leaves only the tray icon; its double click shows the window";
  RECT place;
  GetWindowRect(window, &place);
  const ktest::app_spots::Spot effect = ktest::app_spots::kEffectTab;
  w32sim::InjectScreenClick({place.left + effect.x, place.top + effect.y});
  Pump();
  auto* page = dynamic_cast<CEffectWnd*>(main->GetSettingContainer()->GetEffectPage());
  ASSERT_NE(page, nullptr);
  auto* equalizer = dynamic_cast<CWndSoundEffect*>(page->EqualizerPage());
  ASSERT_NE(equalizer, nullptr);
  const HWND box = equalizer->NameBox().m_hWnd;
  ASSERT_TRUE(IsWindowVisible(box)) << "the Effect tab shows the name box";
  ASSERT_EQ(ClickOn(box), box);
  ASSERT_EQ(GetFocus(), box);
  Type(window, "MINE");
  ASSERT_EQ(TextOf(box), "mine");

  const HWND panel = main->GetStatusPanel()->m_hWnd;
  const struct {
    const char* what;
    std::function<void()> hide;
  } hides[] = {
      {"the status panel's close button", [&] { ClickOn(GetDlgItem(panel, IDC_STATUS_CLOSE)); }},
      {"the desktop's close", [&] {
         PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
         Pump();
       }},
  };
  const struct {
    const char* what;
    std::function<void()> restore;
  } restores[] = {
      {"the tray icon's double click", [&] { w32sim::ClickTrayIcon(tray, IDR_TRAY_MENU, WM_LBUTTONDBLCLK); }},
      {"the tray menu's Restore", [&] {
         w32sim::ScriptMenuChoices({ID_TRAY_RESTORE});
         w32sim::ClickTrayIcon(tray, IDR_TRAY_MENU, WM_RBUTTONUP);
       }},
  };
  std::string typed = "mine";
  char next = 'A';
  for (const auto& hide : hides) {
    for (const auto& restore : restores) {
      SCOPED_TRACE(std::string(hide.what) + ", then " + restore.what);
      hide.hide();
      ASSERT_FALSE(IsWindowVisible(window)) << "hidden";
      restore.restore();
      Pump();
      w32sim::TakeShownMenus();
      ASSERT_TRUE(IsWindowVisible(window)) << "restored";
      EXPECT_EQ(GetActiveWindow(), window);
      EXPECT_EQ(GetFocus(), box) << "the caret back in the name box";
      const char key[] = {next, '\0'};
      Type(window, key);
      typed += static_cast<char>(next - 'A' + 'a');
      EXPECT_EQ(TextOf(box), typed) << "what is typed after the restore goes on in the box";
      ++next;
    }
  }
  // Ended as a person ends it, from the tray menu.
  w32sim::ScriptMenuChoices({ID_TRAY_EXIT});
  w32sim::ClickTrayIcon(tray, IDR_TRAY_MENU, WM_RBUTTONUP);
  apptest::PumpFor(100, Loop::kPreTranslate);
  w32sim::TakeShownMenus();
  EXPECT_FALSE(IsWindow(window));
  app.ExitInstance();
}

}  // namespace
