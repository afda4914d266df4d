// Keys from the keyboard while modal dialogs are up, routed as the thread
// reads them: the topmost modal dialog has the keyboard even when it was made
// without tab stops (its buttons made as it comes up, as the skinned dialogs
// do). Space presses its focused button, Esc cancels it alone, Return presses
// its default button, and nothing in the disabled windows below takes a key.
#include <afxwin.h>
#include <gtest/gtest.h>
#include <resource_script.h>

#include <deque>
#include <functional>

#include "tests/support/user_fixture.h"

namespace {

enum : WORD { kInfoDialog = 160, kDetailsDialog = 161 };
enum : int { kOpenButton = 1200, kCloseButton = 1201, kDetailsButton = 1202, kText = 1203 };
constexpr UINT_PTR kNoKeyTimer = 1;

const rc::Script& Script() {
  static const rc::Script script{
      {{kInfoDialog, 0, 0, 180, 120, WS_POPUP, 0, "", "MS Sans Serif", 8,
        {{"Static", "", kText, 10, 10, 150, 20, WS_VISIBLE}}},
       {kDetailsDialog, 20, 20, 120, 80, WS_POPUP, 0, "", "MS Sans Serif", 8,
        {{"Static", "", kText, 10, 10, 100, 20, WS_VISIBLE}}}},
      {}, {}, {}, {}, {}};
  return script;
}

std::vector<std::string>* g_log = nullptr;

// A dialog whose buttons come with it: Close ends it, Details opens another.
// Each step runs once the dialog is up (and again when asked); a step that
// presses keys arms a timer that ends the dialog if no key reached it.
class CKeyedDialog : public CDialog {
 public:
  using Step = std::function<void(CKeyedDialog&)>;
  CKeyedDialog(UINT id, std::string name, CWnd* parent, std::deque<Step> steps)
      : CDialog(id, parent), name_(std::move(name)), steps_(std::move(steps)) {}
  std::function<void(CKeyedDialog&)> onDetails;

  void Press(std::initializer_list<UINT> keys) {
    for (UINT key : keys) w32sim::InjectScreenKey(m_hWnd, key);
    SetTimer(kNoKeyTimer, 10, nullptr);  // read only after the keys: input comes before timers
  }
  void NextStep() { PostMessage(WM_APP); }
  CButton close_, details_;

 protected:
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    close_.Create("Close", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(10, 150, 80, 175), this, kCloseButton);
    details_.Create("Details", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(90, 150, 160, 175), this, kDetailsButton);
    NextStep();
    return TRUE;
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_APP && !steps_.empty()) {
      Step step = std::move(steps_.front());
      steps_.pop_front();
      step(*this);
      return 0;
    }
    if (message == WM_TIMER && wParam == kNoKeyTimer) {
      KillTimer(kNoKeyTimer);
      g_log->push_back(name_ + " took no key");
      EndDialog(-1);
      return 0;
    }
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == kCloseButton) {
      EndDialog(kCloseButton);
      return 0;
    }
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == kDetailsButton && onDetails) {
      onDetails(*this);
      return 0;
    }
    return CDialog::WindowProc(message, wParam, lParam);
  }

 private:
  std::string name_;
  std::deque<Step> steps_;
};

// The main window: its button opens the information dialog (modal).
class CMainWindow : public CWnd {
 public:
  CButton open_;
  CKeyedDialog* shown_ = nullptr;
  bool done = false;
  std::function<std::deque<CKeyedDialog::Step>()> infoSteps;
  std::function<void(CKeyedDialog&)> onDetails;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_COMMAND && LOWORD(wParam) == kOpenButton && HIWORD(wParam) == BN_CLICKED) {
      if (shown_ != nullptr) {
        g_log->push_back("opened again");
        shown_->EndDialog(-2);
        return 0;
      }
      CKeyedDialog info(kInfoDialog, "info", this, infoSteps());
      info.onDetails = onDetails;
      shown_ = &info;
      g_log->push_back("info " + std::to_string(info.DoModal()));
      shown_ = nullptr;
      done = true;
      return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

class ModalKeyboardTest : public ktest::UserTest {
 protected:
  static void SetUpTestSuite() { rc::AddResourceScript(nullptr, Script()); }
  void SetUp() override {
    ktest::UserTest::SetUp();
    g_log = &log_;
  }
  void TearDown() override {
    CWnd::DeleteTempMap();
    g_log = nullptr;
    ktest::UserTest::TearDown();
  }
  // The application's loop, until the main window says it is done.
  static void RunUntil(CWinApp& app, const bool& done) {
    MSG msg;
    while (!done && ::GetMessageA(&msg, nullptr, 0, 0)) {
      if (!app.PreTranslateMessage(&msg)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
      }
    }
  }
  std::vector<std::string> log_;
};

TEST_F(ModalKeyboardTest, SpaceInTheDialogPressesItsButtonAndNotTheOneThatOpenedIt) {
  CWinApp app("Orvane");
  CMainWindow main;
  ASSERT_TRUE(main.CreateEx(0, nullptr, "main", WS_POPUP | WS_VISIBLE, CRect(0, 0, 400, 300), nullptr, 0));
  app.m_pMainWnd = &main;
  ASSERT_TRUE(main.open_.Create("!", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(10, 10, 40, 40), &main, kOpenButton));
  main.infoSteps = [] { return std::deque<CKeyedDialog::Step>{[](CKeyedDialog& d) { d.Press({VK_SPACE}); }}; };
  main.open_.SetFocus();
  w32sim::InjectScreenKey(main.m_hWnd, VK_SPACE);
  RunUntil(app, main.done);
  // Space reached the dialog's first button (Close), the one that has the focus.
  EXPECT_EQ(log_, (std::vector<std::string>{"info " + std::to_string(kCloseButton)}));
  EXPECT_TRUE(main.IsWindowEnabled());
  EXPECT_EQ(FindWindowA("#32770", nullptr), nullptr);
  app.m_pMainWnd = nullptr;
  main.DestroyWindow();
}

TEST_F(ModalKeyboardTest, EscCancelsTheTopmostDialogAloneAndReturnPressesTheDefaultButton) {
  CWinApp app("Orvane");
  CMainWindow main;
  ASSERT_TRUE(main.CreateEx(0, nullptr, "main", WS_POPUP | WS_VISIBLE, CRect(0, 0, 400, 300), nullptr, 0));
  app.m_pMainWnd = &main;
  ASSERT_TRUE(main.open_.Create("!", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(10, 10, 40, 40), &main, kOpenButton));
  main.infoSteps = [] {
    return std::deque<CKeyedDialog::Step>{
        // A click on Details gives that button the focus and opens the details over the information dialog.
        [](CKeyedDialog& d) { w32sim::InjectClick(d.details_.m_hWnd, 5, 5); },
        // Back in the information dialog: Return presses its default button (IDOK).
        [](CKeyedDialog& d) {
          g_log->push_back(d.IsWindowVisible() ? "info still up" : "info gone");
          d.Press({VK_RETURN});
        }};
  };
  // The details dialog, made without a parent: the main window's last active
  // pop-up, the information dialog, owns it. Esc there cancels it alone.
  main.onDetails = [](CKeyedDialog& info) {
    const HWND infoWindow = info.m_hWnd;
    CKeyedDialog details(kDetailsDialog, "details", nullptr, {[infoWindow](CKeyedDialog& d) {
                           if (::GetWindow(d.m_hWnd, GW_OWNER) != infoWindow) g_log->push_back("details not owned by info");
                           d.Press({VK_ESCAPE});
                         }});
    g_log->push_back("details " + std::to_string(details.DoModal()));
    info.NextStep();
  };
  main.open_.SetFocus();
  w32sim::InjectScreenKey(main.m_hWnd, VK_SPACE);
  RunUntil(app, main.done);
  EXPECT_EQ(log_, (std::vector<std::string>{"details " + std::to_string(IDCANCEL), "info still up",
                                            "info " + std::to_string(IDOK)}));
  EXPECT_TRUE(main.IsWindowEnabled());
  EXPECT_EQ(FindWindowA("#32770", nullptr), nullptr);
  app.m_pMainWnd = nullptr;
  main.DestroyWindow();
}

}  // namespace
