// CDialog through injected input: a modal dialog opened by a command handler
// of a window, another one nested inside it, DDX both ways (a number that is
// not one is refused with a message box and the dialog stays), Esc to
// OnCancel, and a modeless dialog whose keyboard reaches it through the
// application loop's PreTranslateMessage.
#include <afxwin.h>
#include <gtest/gtest.h>
#include <resource_script.h>

#include "tests/support/user_fixture.h"

namespace {

// Ids of the two dialog templates in Script(), their controls, and the WM_COMMAND id that makes
// CMainWindow open the name dialog.
enum : WORD { kNameDialog = 140, kConfirmDialog = 7450 };
enum : int { kNameEdit = 1000, kCountEdit = 1001, kMoreButton = 1002, kOpenCommand = 40001 };

// Built on the first call and kept as a function-local static, so every call returns the same
// script; only the name dialog has the edits and More, and the confirm dialog has just OK and
// Cancel.
const rc::Script& Script() {
  static const rc::Script script{
      {{kNameDialog, 0, 0, 180, 90, WS_POPUP | WS_CAPTION | DS_MODALFRAME, 0, "Name", "MS Sans Serif", 8,
        {{"Edit", "", kNameEdit, 10, 10, 100, 12, WS_VISIBLE | WS_TABSTOP | WS_BORDER},
         {"Edit", "", kCountEdit, 10, 30, 40, 12, WS_VISIBLE | WS_TABSTOP | WS_BORDER},
         {"Button", "More", kMoreButton, 10, 60, 40, 14, WS_VISIBLE | WS_TABSTOP},
         {"Button", "OK", IDOK, 80, 60, 40, 14, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON},
         {"Button", "Cancel", IDCANCEL, 130, 60, 40, 14, WS_VISIBLE | WS_TABSTOP}}},
       {kConfirmDialog, 0, 0, 120, 50, WS_POPUP | WS_CAPTION, 0, "Confirm", "MS Sans Serif", 8,
        {{"Button", "OK", IDOK, 10, 30, 40, 14, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON},
         {"Button", "Cancel", IDCANCEL, 60, 30, 40, 14, WS_VISIBLE | WS_TABSTOP}}}},
      {}, {}, {}, {}, {}};
  return script;
}

// Points at the running test's log from SetUp to TearDown; the dialog classes append to it, so
// they may run only inside a test.
std::vector<std::string>* g_log = nullptr;
HWND g_dialog = nullptr;

// Kills its own timer first, so it fires once. It then posts a More click to g_dialog, which must
// be set before the timer starts. The high word of wParam is 0, which is BN_CLICKED, so the
// ON_BN_CLICKED entry matches.
void CALLBACK PressMoreOnce(HWND, UINT, UINT_PTR id, DWORD) {
  ::KillTimer(nullptr, id);
  ::PostMessageA(g_dialog, WM_COMMAND, kMoreButton, 0);
}

class CConfirmDialog : public CDialog {
 public:
  CConfirmDialog(CWnd* parent) : CDialog(kConfirmDialog, parent) {}
  // DoModal has already disabled the owner by now, which the log records. The Escape is only
  // queued, so it is handled once the confirm dialog's own modal loop runs.
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    g_log->push_back(GetParent() != nullptr && !GetParent()->IsWindowEnabled() ? "confirm up, name dialog disabled"
                                                                                 : "confirm up");
    w32sim::InjectKey(m_hWnd, VK_ESCAPE);
    return FALSE;  // no focus set: DoModal's showing activates it all the same
  }
  // Logs whether the dialog is active when Escape ends it. CDialog::OnCancel ends it with
  // IDCANCEL, which the log shows as 2.
  void OnCancel() override {
    if (::GetActiveWindow() == m_hWnd) g_log->push_back("confirm cancelled while active");
    CDialog::OnCancel();
  }
};

class CNameDialog : public CDialog {
 public:
  explicit CNameDialog(CWnd* parent) : CDialog(kNameDialog, parent) {}
  CString m_name = "Speakers";
  int m_count = 2;
  std::vector<std::function<void(CNameDialog&)>> script;  // run one by one as the dialog comes up and after "More"

 protected:
  // Runs both ways. At init it fills the edits from the members. On OK it reads them back, and a
  // count that is not an integer fails with a message box, so the dialog stays open.
  void DoDataExchange(CDataExchange* dx) override {
    DDX_Text(dx, kNameEdit, m_name);
    DDX_Text(dx, kCountEdit, m_count);
  }
  // The base OnInitDialog has already run DDX, so the edit shows m_name's starting value. The
  // first script step then runs with the dialog created.
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    CString shown;
    GetDlgItemText(kNameEdit, shown);
    g_log->push_back("init shows " + std::string(shown));
    Next();
    return TRUE;
  }
  // A nested modal dialog. When DoModal returns, the log records the answer and whether this
  // dialog got activation back, and the next script step runs.
  void OnMore() {
    CConfirmDialog confirm(this);
    const INT_PTR answer = confirm.DoModal();
    g_log->push_back("confirm returned " + std::to_string(answer) + (::GetActiveWindow() == m_hWnd ? ", active again" : ""));
    Next();
  }
  // step_ is advanced before the step runs. Calls after the last step do nothing.
  void Next() {
    if (step_ < script.size()) script[step_++](*this);
  }
  size_t step_ = 0;
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CNameDialog, CDialog)
  ON_BN_CLICKED(kMoreButton, &CNameDialog::OnMore)
END_MESSAGE_MAP()

class CMainWindow : public CWnd {
 public:
  CString result;
  INT_PTR answer = 0;
  std::function<void(CNameDialog&)> prepare;

 protected:
  // prepare must be set before the command arrives, because calling an empty std::function throws.
  // m_name and m_count are read after DoModal; a cancel leaves them as they were.
  void OnOpen() {
    // A modal dialog inside a command handler.
    CNameDialog dialog(this);
    prepare(dialog);
    answer = dialog.DoModal();
    result = dialog.m_name;
    result.AppendFormat(" %d", dialog.m_count);
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CMainWindow, CWnd)
  ON_COMMAND(kOpenCommand, &CMainWindow::OnOpen)
END_MESSAGE_MAP()

void Type(HWND edit, const char* text) {
  ::SendMessageA(edit, EM_SETSEL, 0, -1);
  // EM_SETSEL selects all the text, so the first posted character replaces it. The casts to
  // unsigned char keep characters above 127 from becoming negative.
  for (const char* c = text; *c != '\0'; ++c) ::PostMessageA(edit, WM_CHAR, static_cast<unsigned char>(*c), 0);
}

class DialogTest : public ktest::UserTest {
 protected:
  // The templates are added once per suite for the null module, so CDialog finds them by id.
  static void SetUpTestSuite() { rc::AddResourceScript(nullptr, Script()); }
  void SetUp() override {
    ktest::UserTest::SetUp();
    g_log = &log_;
  }
  void TearDown() override {
    w32sim::TakeShownMessageBoxes();
    CWnd::DeleteTempMap();
    CDC::DeleteTempMap();
    g_log = nullptr;
    ktest::UserTest::TearDown();
  }
  static void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  std::vector<std::string> log_;
};

TEST_F(DialogTest, ModalDialogsNestInsideCommandHandlersAndExchangeData) {
  CMainWindow main;
  ASSERT_TRUE(main.CreateEx(0, nullptr, "main", WS_POPUP | WS_VISIBLE, CRect(0, 0, 600, 400), nullptr, 0));
  // Trace: step 1 types "Headphone" and "two" and clicks More, and the confirm dialog cancels
  // itself with 2. Step 2's Enter is refused over "two", the box is answered, and the timer's More
  // brings the confirm dialog up again. Step 3 sees the dialog still up, types 7, and presses
  // Enter, which gives IDOK and "Headphone 7".
  main.prepare = [](CNameDialog& dialog) {
    dialog.script = {
        [](CNameDialog& d) {
          Type(::GetDlgItem(d.m_hWnd, kNameEdit), "Headphone");
          Type(::GetDlgItem(d.m_hWnd, kCountEdit), "two");
          w32sim::InjectClick(::GetDlgItem(d.m_hWnd, kMoreButton), 3, 3);
        },
        [](CNameDialog& d) {
          // Enter: OnOK refuses "two" with a message box, and the dialog stays.
          w32sim::ScriptMessageBoxAnswers({IDOK});
          w32sim::InjectKey(::GetDlgItem(d.m_hWnd, kNameEdit), VK_RETURN);
          g_dialog = d.m_hWnd;
          ::SetTimer(nullptr, 0, 10, PressMoreOnce);  // runs once the box is answered and the queue is empty
        },
        [](CNameDialog& d) {
          g_log->push_back(::IsWindowVisible(d.m_hWnd) ? "still up" : "gone");
          Type(::GetDlgItem(d.m_hWnd, kCountEdit), "7");
          w32sim::InjectKey(::GetDlgItem(d.m_hWnd, kCountEdit), VK_RETURN);
        }};
  };
  // The whole modal sequence runs while this one posted command is being dispatched, inside Pump.
  main.PostMessage(WM_COMMAND, kOpenCommand, 0);
  Pump();
  EXPECT_EQ(main.answer, IDOK);
  EXPECT_EQ(main.result, "Headphone 7");
  EXPECT_EQ(log_, (std::vector<std::string>{"init shows Speakers", "confirm up, name dialog disabled",
                                            "confirm cancelled while active", "confirm returned 2, active again",
                                            "confirm up, name dialog disabled", "confirm cancelled while active",
                                            "confirm returned 2, active again", "still up"}));
  const auto boxes = w32sim::TakeShownMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, "Please enter an integer.");
  EXPECT_TRUE(main.IsWindowEnabled());
  EXPECT_EQ(::GetActiveWindow(), main.m_hWnd);
  // Once the dialogs end, the main window is enabled and active again, and no window of the
  // standard dialog class is left.
  EXPECT_EQ(FindWindowA("#32770", nullptr), nullptr);
  main.DestroyWindow();
}

TEST_F(DialogTest, EscapeCancelsAndKeepsTheMembers) {
  CNameDialog dialog(nullptr);
  dialog.script = {[](CNameDialog& d) {
    Type(::GetDlgItem(d.m_hWnd, kNameEdit), "changed");
    w32sim::InjectKey(::GetDlgItem(d.m_hWnd, kNameEdit), VK_ESCAPE);
  }};
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_EQ(dialog.m_name, "Speakers");
  // 9999 names no template in the script, so DoModal fails with -1.
  CDialog missing(9999u);
  EXPECT_EQ(missing.DoModal(), -1);
}

class CModelessPanel : public CDialog {
 public:
  CModelessPanel() = default;
  CString m_name;
  void OnOK() override {
    UpdateData(TRUE);
    DestroyWindow();  // a modeless dialog goes by DestroyWindow, not EndDialog
  }

 protected:
  void DoDataExchange(CDataExchange* dx) override { DDX_Text(dx, kNameEdit, m_name); }
};

// The keys are queued before Run. The loop's PreTranslateMessage routes them through the panel's
// dialog handling, so Tab moves to the count edit and Enter reaches OnOK.
TEST_F(DialogTest, ModelessDialogsGetTheirKeyboardThroughTheApplicationLoop) {
  CWinApp app("Orvane");
  CModelessPanel panel;
  ASSERT_TRUE(panel.Create(kNameDialog));
  panel.ShowWindow(SW_SHOW);
  app.m_pMainWnd = &panel;
  Type(::GetDlgItem(panel.m_hWnd, kNameEdit), "Game");
  w32sim::InjectKey(::GetDlgItem(panel.m_hWnd, kNameEdit), VK_TAB);
  w32sim::InjectKey(::GetDlgItem(panel.m_hWnd, kCountEdit), VK_RETURN);
  EXPECT_EQ(app.Run(), 0);  // ends when the panel, the main window, goes
  EXPECT_EQ(panel.m_name, "Game");
  // DestroyWindow in OnOK detached the handle, and the main window's going ended Run.
  EXPECT_EQ(panel.m_hWnd, nullptr);
}

}  // namespace
