// The dialog manager: templates from a resource script laid out in dialog
// units, modal loops (nested, with the owner disabled meanwhile, the dialog
// active while it is up and the owner again after), Enter and
// Esc routing, Tab and group navigation, the keyboard given back to the
// control that had it when a dialog is activated again (before it shows, or
// after), message boxes answered by a script
// or by a click, and the module's other resources; a new dialog its
// template would put partly off the screen comes up inside the work area.
#include <resource_script.h>

#include <cstring>

#include <w32sim/screen.h>

#include "tests/support/user_fixture.h"

namespace {

using ktest::UserTest;

constexpr WORD kAbout = 5025, kSystemDialog = 6030, kInner = 7450, kPage = 7460, kForm = 7470, kWave = 3001,
               kStringId = 12;

const rc::Script& Script() {
  static const rc::Script script{
      {{kAbout, 0, 0, 200, 100, WS_POPUP | WS_CAPTION | DS_MODALFRAME, 0, "About", "MS Sans Serif", 8,
        {{"Static", "Version", -1, 10, 20, 50, 14, WS_VISIBLE},
         {"Edit", "", 1000, 10, 40, 80, 12, WS_VISIBLE | WS_TABSTOP | WS_BORDER},
         {"Button", "A", 1001, 10, 60, 40, 10, WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON},
         {"Button", "B", 1002, 60, 60, 40, 10, WS_VISIBLE | BS_AUTORADIOBUTTON},
         {"Button", "More", 1003, 110, 80, 40, 14, WS_VISIBLE | WS_TABSTOP | WS_GROUP},
         {"Button", "OK", IDOK, 150, 80, 40, 14, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON}}},
       {kSystemDialog, 0, 0, 192, 200, WS_POPUP, 0, "DSP", "System", 10, {{"Static", "", 5202, 4, 8, 100, 16, WS_VISIBLE}}},
       {kInner, 10, 10, 100, 50, WS_POPUP | WS_CAPTION, 0, "Inner", "MS Sans Serif", 8,
        {{"Button", "Cancel", IDCANCEL, 50, 30, 40, 14, WS_VISIBLE | WS_TABSTOP}}},
       // Two edit boxes, the second not the first tab stop.
       {kForm, 0, 0, 120, 60, WS_POPUP | WS_CAPTION, 0, "Form", "MS Sans Serif", 8,
        {{"Edit", "", 1100, 10, 10, 80, 12, WS_VISIBLE | WS_TABSTOP | WS_BORDER},
         {"Edit", "", 1101, 10, 30, 80, 12, WS_VISIBLE | WS_TABSTOP | WS_BORDER}}},
       // A child dialog that sits in another as a control parent.
       {kPage, 0, 0, 100, 40, WS_CHILD | WS_VISIBLE | DS_CONTROL, 0, "", "MS Sans Serif", 8,
        {{"Button", "P1", 2001, 5, 5, 30, 14, WS_VISIBLE | WS_TABSTOP},
         {"Button", "P-", 2002, 40, 5, 30, 14, WS_VISIBLE},
         {"Button", "P2", 2003, 5, 22, 30, 14, WS_VISIBLE | WS_TABSTOP}}}},
      {},
      {},
      {},
      {{kStringId, "Kelvra HiFi"}},
      {{"WAVE", kWave, {'R', 'I', 'F', 'F', 4, 0, 0, 0}}}};
  return script;
}

class DialogsTest : public UserTest {
 protected:
  static void SetUpTestSuite() { rc::AddResourceScript(nullptr, Script()); }
  void TearDown() override {
    w32sim::TakeShownMessageBoxes();
    UserTest::TearDown();
  }
};

RECT RectIn(HWND window, HWND parent) {
  RECT r;
  GetWindowRect(window, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

TEST_F(DialogsTest, TemplatesAreLaidOutInTheFontsDialogUnits) {
  HWND about = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(kAbout), nullptr, nullptr, 0);
  ASSERT_NE(about, nullptr);
  RECT client;
  GetClientRect(about, &client);
  // MS Sans Serif 8: 6 x 13 pixels per 4 x 8 dialog units.
  EXPECT_EQ(client.right, 300);
  EXPECT_EQ(client.bottom, 163);
  const RECT edit = RectIn(GetDlgItem(about, 1000), about);
  EXPECT_EQ(edit.left, 15);
  EXPECT_EQ(edit.top, 65);
  EXPECT_EQ(edit.right, 135);
  EXPECT_EQ(edit.bottom, 85);
  RECT units{10, 40, 90, 52};
  ASSERT_TRUE(MapDialogRect(about, &units));
  EXPECT_TRUE(EqualRect(&units, &edit));
  char className[16];
  GetClassNameA(about, className, sizeof className);
  EXPECT_STREQ(className, "#32770");
  EXPECT_EQ(FindWindowA("#32770", "About"), about);
  EXPECT_FALSE(IsWindowVisible(about));  // the template has no WS_VISIBLE
  EXPECT_TRUE(DestroyWindow(about));

  HWND dsp = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(kSystemDialog), nullptr, nullptr, 0);
  GetClientRect(dsp, &client);
  EXPECT_EQ(client.right, 192 * 8 / 4);  // System 10: 8 x 16
  EXPECT_EQ(client.bottom, 200 * 16 / 8);
  EXPECT_NE(GetDlgItem(dsp, 5202), nullptr);
  EXPECT_EQ(GetDlgItem(dsp, 5203), nullptr);
  EXPECT_TRUE(DestroyWindow(dsp));
  EXPECT_EQ(CreateDialogParamA(nullptr, MAKEINTRESOURCEA(9999), nullptr, nullptr, 0), nullptr);
}

struct ModalRun {
  std::vector<std::string> events;
  HWND owner = nullptr;
};
ModalRun* g_run = nullptr;

INT_PTR CALLBACK InnerProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) {
    g_run->events.push_back(IsWindowEnabled(g_run->owner) ? "inner up, owner enabled" : "inner up, owner disabled");
    w32sim::InjectKey(dialog, VK_ESCAPE);
    return FALSE;  // no focus asked for: shown, it is activated all the same
  }
  if (message == WM_COMMAND) {
    g_run->events.push_back("inner " + std::to_string(LOWORD(wParam)) + (GetActiveWindow() == dialog ? ", active" : ""));
    EndDialog(dialog, LOWORD(wParam));
    return TRUE;
  }
  return FALSE;
}

INT_PTR CALLBACK OuterProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      g_run->events.push_back("outer param " + std::to_string(lParam));
      w32sim::InjectClick(GetDlgItem(dialog, 1003), 5, 5);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == 1003) {
        // A modal dialog inside a command handler of a modal dialog.
        const INT_PTR inner = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(kInner), dialog, InnerProc, 0);
        g_run->events.push_back("inner returned " + std::to_string(inner) +
                                (GetActiveWindow() == dialog ? ", outer active again" : ""));
        w32sim::InjectKey(GetDlgItem(dialog, 1000), VK_RETURN);
      } else if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        g_run->events.push_back("outer " + std::to_string(LOWORD(wParam)));
        EndDialog(dialog, 42);
      }
      return TRUE;
    default:
      return FALSE;
  }
}

// A dialog placed by its template against its owner: where that leaves it
// partly outside the work area (past its right or bottom edge, or above the
// top), it is moved inside, its size kept; inside, it stays where the
// template puts it.
TEST_F(DialogsTest, ANewDialogIsMovedInsideTheWorkArea) {
  w32sim::SetScreenSize(800, 600);
  const RECT area{0, 30, 800, 570};  // task bars above and below
  w32sim::SetWorkArea(&area);
  HWND owner = MakeWindow("owner", WS_POPUP | WS_VISIBLE);
  // kInner: 150 x 82 pixels (its frame's caption too) at (15, 16) from the owner's client area.
  const struct {
    POINT owner;
    POINT wanted;
  } cases[] = {{{100, 100}, {115, 116}},  // inside: the template's place
               {{700, 100}, {650, 116}},  // past the right edge
               {{100, 520}, {115, 488}},  // past the bottom, over the lower task bar
               {{-40, -20}, {0, 30}}};    // above and left of the work area
  for (const auto& c : cases) {
    SetWindowPos(owner, nullptr, c.owner.x, c.owner.y, 100, 100, SWP_NOZORDER | SWP_NOACTIVATE);
    HWND inner = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(kInner), owner, nullptr, 0);
    ASSERT_NE(inner, nullptr);
    RECT r;
    GetWindowRect(inner, &r);
    EXPECT_EQ(r.left, c.wanted.x) << "owner at " << c.owner.x << "," << c.owner.y;
    EXPECT_EQ(r.top, c.wanted.y) << "owner at " << c.owner.x << "," << c.owner.y;
    EXPECT_EQ(r.right - r.left, 150);
    EXPECT_EQ(r.bottom - r.top, 82);
    DestroyWindow(inner);
  }
  DestroyWindow(owner);
  w32sim::SetWorkArea(nullptr);
  w32sim::SetScreenSize(0, 0);
}

TEST_F(DialogsTest, NestedModalLoopsEndInsideOutAndFreeTheOwner) {
  ModalRun run;
  g_run = &run;
  run.owner = MakeWindow("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  const INT_PTR result = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(kAbout), run.owner, OuterProc, 7);
  EXPECT_EQ(result, 42);
  EXPECT_EQ(run.events, (std::vector<std::string>{"outer param 7", "inner up, owner disabled", "inner 2, active",
                                                  "inner returned 2, outer active again", "outer 1"}));
  EXPECT_TRUE(IsWindowEnabled(run.owner));
  EXPECT_EQ(GetActiveWindow(), run.owner);
  EXPECT_EQ(FindWindowA("#32770", nullptr), nullptr);  // both dialogs destroyed
  EXPECT_TRUE(DestroyWindow(run.owner));
  g_run = nullptr;
}

TEST_F(DialogsTest, TabWalksTheStopsAndArrowsStayInTheGroup) {
  HWND about = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(kAbout), nullptr, nullptr, 0);
  HWND edit = GetDlgItem(about, 1000), a = GetDlgItem(about, 1001), b = GetDlgItem(about, 1002);
  HWND more = GetDlgItem(about, 1003), ok = GetDlgItem(about, IDOK);
  EXPECT_EQ(GetNextDlgTabItem(about, edit, FALSE), a);
  EXPECT_EQ(GetNextDlgTabItem(about, ok, FALSE), edit);  // wraps
  EXPECT_EQ(GetNextDlgTabItem(about, edit, TRUE), ok);
  EXPECT_EQ(GetNextDlgGroupItem(about, a, FALSE), b);
  EXPECT_EQ(GetNextDlgGroupItem(about, b, FALSE), a);  // the group ends before "More"
  EXPECT_EQ(GetNextDlgGroupItem(about, more, FALSE), ok);
  EXPECT_TRUE(DestroyWindow(about));
}

// Tab walks nested child dialogs (WS_EX_CONTROLPARENT) as part of the
// dialog they sit in; a child window without that style, a hidden page and
// controls without WS_TABSTOP are passed over, as Windows' dialog manager does.
TEST_F(DialogsTest, TabGoesThroughNestedChildDialogsInZOrder) {
  HWND about = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(kAbout), nullptr, nullptr, 0);
  ASSERT_NE(about, nullptr);
  HWND edit = GetDlgItem(about, 1000), a = GetDlgItem(about, 1001), more = GetDlgItem(about, 1003);
  HWND ok = GetDlgItem(about, IDOK);
  HWND page = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(kPage), about, nullptr, 0);
  HWND hidden = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(kPage), about, nullptr, 0);
  HWND plain = MakeWindow("plain", WS_CHILD | WS_VISIBLE, about);
  ASSERT_TRUE(page != nullptr && hidden != nullptr && plain != nullptr);
  EXPECT_TRUE(GetWindowLongA(page, GWL_EXSTYLE) & WS_EX_CONTROLPARENT);
  HWND inPlain = CreateWindowExA(0, "BUTTON", "X", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 20, 20, plain, nullptr,
                                 nullptr, nullptr);
  ShowWindow(hidden, SW_HIDE);
  // Between "More" and "OK" in z-order: the page, the hidden page, the plain window.
  SetWindowPos(page, more, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  SetWindowPos(hidden, page, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  SetWindowPos(plain, hidden, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  HWND p1 = GetDlgItem(page, 2001), p2 = GetDlgItem(page, 2003);
  const std::vector<HWND> order{edit, a, more, p1, p2, ok};
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(GetNextDlgTabItem(about, order[i], FALSE), order[(i + 1) % order.size()]) << "after " << i;
    EXPECT_EQ(GetNextDlgTabItem(about, order[(i + 1) % order.size()], TRUE), order[i]) << "before " << i + 1;
  }
  EXPECT_EQ(GetNextDlgTabItem(about, nullptr, FALSE), edit);
  EXPECT_EQ(GetNextDlgTabItem(about, nullptr, TRUE), ok);
  EXPECT_EQ(GetNextDlgTabItem(about, GetDlgItem(page, 2002), FALSE), p2);  // from a control that is no stop
  EXPECT_EQ(GetNextDlgTabItem(about, inPlain, FALSE), ok);

  // Tab from the keyboard, whichever of the two dialogs the loop offers it to.
  ShowWindow(about, SW_SHOW);
  SetFocus(edit);
  std::vector<HWND> reached;
  for (size_t i = 0; i < order.size(); ++i) {
    w32sim::InjectScreenKey(about, VK_TAB);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      HWND dialog = IsChild(page, msg.hwnd) ? page : about;
      if (!IsDialogMessageA(dialog, &msg)) DispatchMessageA(&msg);
    }
    reached.push_back(GetFocus());
  }
  EXPECT_EQ(reached, (std::vector<HWND>{a, more, p1, p2, ok, edit}));
  EXPECT_TRUE(DestroyWindow(about));
}

// A dialog deactivated with the keyboard in a control gives it back to that
// control when it is activated again, however it comes back: activated while
// still hidden and shown after (a tray icon's restore), shown, restored from
// a minimise, or activated beside another window of the program.
TEST_F(DialogsTest, AnActivatedDialogGivesTheKeyboardBackToTheControlThatHadIt) {
  auto pump = [] {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  };
  HWND other = MakeWindow("other", WS_POPUP | WS_VISIBLE);
  struct Way {
    const char* what;
    void (*leave)(HWND dialog, HWND other);
    void (*back)(HWND dialog, HWND other);
  };
  const Way ways[] = {
      {"hidden, activated hidden, then shown", [](HWND d, HWND) { ShowWindow(d, SW_HIDE); },
       [](HWND d, HWND) {
         SetForegroundWindow(d);
         ShowWindow(d, SW_SHOW);
       }},
      {"hidden, then shown", [](HWND d, HWND) { ShowWindow(d, SW_HIDE); },
       [](HWND d, HWND) { ShowWindow(d, SW_SHOW); }},
      {"minimised, then restored", [](HWND d, HWND) { ShowWindow(d, SW_MINIMIZE); },
       [](HWND d, HWND) { ShowWindow(d, SW_RESTORE); }},
      {"another window active, then the dialog", [](HWND, HWND o) { SetActiveWindow(o); },
       [](HWND d, HWND) { SetForegroundWindow(d); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    HWND form = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(kForm), nullptr, nullptr, 0);
    ASSERT_NE(form, nullptr);
    // The second box: the dialog's first tab stop would be a fall-back.
    HWND edit = GetDlgItem(form, 1101);
    ShowWindow(form, SW_SHOW);
    SetFocus(edit);
    w32sim::InjectScreenKey(form, 'A');
    pump();
    way.leave(form, other);
    pump();
    way.back(form, other);
    pump();
    EXPECT_EQ(GetActiveWindow(), form);
    EXPECT_EQ(GetFocus(), edit);
    w32sim::InjectScreenKey(form, 'B');
    pump();
    char text[16] = {};
    GetWindowTextA(edit, text, sizeof text);
    EXPECT_STREQ(text, "ab") << "what was typed before and after";
    EXPECT_TRUE(DestroyWindow(form));
  }
  EXPECT_TRUE(DestroyWindow(other));
}

HWND g_owner = nullptr;

void CALLBACK AnswerTheBoxByClick(HWND, UINT, UINT_PTR id, DWORD) {
  HWND box = FindWindowA("#32770", "Unscripted");
  if (box == nullptr) return;
  KillTimer(nullptr, id);
  w32sim::InjectClick(g_owner, 20, 20);  // the disabled owner takes no clicks
  w32sim::InjectClick(GetDlgItem(box, IDNO), 3, 3);
}

TEST_F(DialogsTest, MessageBoxesAnswerFromTheScriptOrAClick) {
  int ownerClicks = 0;
  HWND owner = MakeWindow("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr,
                          [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
                            if (m == WM_LBUTTONDOWN) ++ownerClicks;
                            return std::nullopt;
                          });
  g_owner = owner;
  w32sim::ScriptMessageBoxAnswers({IDYES, IDOK, IDCANCEL});
  EXPECT_EQ(MessageBoxA(owner, "Restore the defaults?", "Orvane", MB_YESNO | MB_ICONEXCLAMATION), IDYES);
  EXPECT_EQ(MessageBoxA(owner, "Saved.", nullptr, MB_OK | MB_ICONINFORMATION), IDOK);
  EXPECT_EQ(MessageBoxA(nullptr, "Esc on OK alone", "Only OK", MB_OK), IDOK);  // Cancel means OK here
  SetTimer(nullptr, 0, 50, AnswerTheBoxByClick);
  EXPECT_EQ(MessageBoxA(owner, "Which?", "Unscripted", MB_YESNO), IDNO);
  const auto shown = w32sim::TakeShownMessageBoxes();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].Text, "Restore the defaults?");
  EXPECT_EQ(shown[0].Caption, "Orvane");
  EXPECT_EQ(shown[0].Type, static_cast<UINT>(MB_YESNO | MB_ICONEXCLAMATION));
  EXPECT_EQ(shown[1].Caption, "Error");
  EXPECT_EQ(shown[3].Answer, IDNO);
  EXPECT_EQ(ownerClicks, 0);
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_TRUE(DestroyWindow(owner));
}

TEST_F(DialogsTest, ModuleResourcesAreFoundByTypeAndId) {
  HRSRC wave = FindResourceA(nullptr, MAKEINTRESOURCEA(kWave), "wave");
  ASSERT_NE(wave, nullptr);
  EXPECT_EQ(SizeofResource(nullptr, wave), 8u);
  EXPECT_EQ(std::memcmp(LockResource(LoadResource(nullptr, wave)), "RIFF", 4), 0);
  EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCEA(kWave + 1), "WAVE"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_NE(FindResourceA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kAbout), RT_DIALOG), nullptr);
  char text[6];
  EXPECT_EQ(LoadStringA(nullptr, kStringId, text, sizeof text), 5);
  EXPECT_STREQ(text, "Kelvr");  // cut to the buffer
  EXPECT_EQ(LoadStringA(nullptr, kStringId + 1, text, sizeof text), 0);
  EXPECT_STREQ(text, "");
}

}  // namespace
